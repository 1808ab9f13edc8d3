// Input instances through the loaded module: track information, playback with a scripted
// decoder, running bitrate, seeking, and exceptions crossing the boundary both ways.
#include <gtest/gtest.h>

#include "host/decoder_setup.h"
#include "tests/module/module_fixture.h"

namespace ostrandel::testing {
namespace {

// An audio tag with header byte `header` and a payload of `size` bytes starting with an MPEG
// frame sync.
bytes audio_data(std::uint8_t header, std::uint32_t size, std::uint8_t fill = 0x11) {
  bytes b(1 + size, fill);
  b[0] = header;
  if (size > 1) {
    b[1] = 0xFF;
    b[2] = 0xFB;
  }
  return b;
}

bytes one_format_file(std::uint8_t header, const bytes& script = {}) {
  flv_builder f;
  f.header();
  if (!script.empty()) f.script(script);
  for (std::uint32_t i = 0; i < 4; ++i)
    f.audio(26 * i, audio_data(header, 100));
  return f.data();
}

TEST(module_input, track_information_in_order_script_first_decoder_last) {
  module_fixture m;
  m.put("mem:pcm.flv",
        // A duration within a second of the tags' 0.079 s: it stands.
        one_format_file(0x3F, amf::script(amf::ecma({amf::prop("duration", amf::number(1.0625)),
                                                     amf::prop("audiodatarate", amf::number(300)),
                                                     amf::prop("title", amf::string("x"))}))));
  auto r = m.info_reader("mem:pcm.flv");
  recording_track_info info;
  r->fill_track_info(0, info, m.abort);
  EXPECT_EQ(info.calls, (std::vector<std::string>{
                            "length 1.0625", "meta duration=1", "tech bitrate=300",
                            "meta audiodatarate=300", "meta title=x", "tech samplerate=44100",
                            "tech channels=2", "tech bitrate=1411", "tech bitspersample=16",
                            "tech encoding=lossless", "tech codec=PCM", "tech decoder=scripted"}));
  EXPECT_EQ(r->subsong_count(), 1u);
  EXPECT_EQ(r->subsong(7), 0u);
  try {
    r->fill_track_info(1, info, m.abort);
    FAIL();
  } catch (const exception_io_data& e) {
    EXPECT_STREQ(e.what(), "Unsupported format or corrupted file");
  }
}

TEST(module_input, technical_fields_by_format) {
  struct {
    const char* what;
    std::uint8_t header;
    std::map<std::string, std::string> tech;
    double length;  // from the tags: the last at 78 ms, plus its payload's duration or the step
  } cases[] = {
      {"pcm 11025 8-bit mono",
       0x34,
       {{"samplerate", "11025"},
        {"channels", "1"},
        {"bitrate", "88"},
        {"bitspersample", "8"},
        {"encoding", "lossless"},
        {"codec", "PCM"},
        {"decoder", "scripted"}},
       0.078 + 100.0 / 11025},
      {"mp3",
       0x2F,
       {{"samplerate", "44100"}, {"channels", "2"}, {"codec", "MP3"}, {"decoder", "scripted"}},
       0.078 + 1152.0 / 44100},
      {"nellymoser",
       0x6A,
       {{"samplerate", "22050"},
        {"channels", "1"},
        {"codec", "Nellymoser"},
        {"decoder", "scripted"}},
       0.104},
      {"speex",
       0xB3,
       {{"samplerate", "16000"}, {"channels", "1"}, {"codec", "Speex"}, {"decoder", "scripted"}},
       0.104},
      {"adpcm",
       0x1F,
       {{"samplerate", "44100"}, {"channels", "2"}, {"codec", "ADPCM"}, {"decoder", "scripted"}},
       0.104},
      // G.711 has no name here; a byte a sample at 8 kHz, whatever the SoundSize bit says.
      {"g.711", 0x72, {{"samplerate", "8000"}, {"channels", "1"}}, 0.078 + 100.0 / 8000},
      {"device specific", 0xF2, {{"samplerate", "5512"}, {"channels", "1"}}, 0.104},
  };
  for (const auto& c : cases) {
    module_fixture m;
    m.put("mem:f.flv", one_format_file(c.header));
    recording_track_info info;
    m.info_reader("mem:f.flv")->fill_track_info(0, info, m.abort);
    EXPECT_EQ(info.tech, c.tech) << c.what;
    EXPECT_DOUBLE_EQ(info.length, c.length) << c.what;  // no script data
  }
}

TEST(module_input, the_length_from_the_tags_is_looked_for_once_and_playback_goes_on) {
  module_fixture m;
  auto file =
      m.put("mem:pipe.flv",
            one_format_file(0x2F, amf::script(amf::ecma({amf::prop("duration", amf::number(0))}))));
  auto d = m.decoder_for("mem:pipe.flv");
  d->start_playback(0, 0, m.abort);
  test_sample_block block;
  m.decoder().outputs = {{1152, 44100}, {1152, 44100}, {1152, 44100}, {1152, 44100}};
  ASSERT_TRUE(d->decode_next(block, m.abort));
  const int reads = file->reads;
  recording_track_info first, second;
  d->fill_track_info(0, first, m.abort);
  EXPECT_DOUBLE_EQ(first.length, 0.078 + 1152.0 / 44100);
  EXPECT_GT(file->reads, reads);
  const int reads_after_first = file->reads;
  d->fill_track_info(0, second, m.abort);
  EXPECT_EQ(second.length, first.length);
  EXPECT_EQ(file->reads, reads_after_first);  // once per instance
  // The search left the file where playback had it: the other three payloads follow.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(d->decode_next(block, m.abort)) << i;
  EXPECT_FALSE(d->decode_next(block, m.abort));
  EXPECT_EQ(m.decoder().decoded.size(), 4u);
}

TEST(module_input, file_stats_and_queries) {
  module_fixture m;
  auto f = m.put("mem:a.flv", one_format_file(0x2F));
  f->modified = 132000000000000000ull;
  auto reader = m.info_reader("mem:a.flv");
  const filestats s = reader->file_stats(m.abort);
  EXPECT_EQ(s.size, f->claimed_size);
  EXPECT_EQ(s.timestamp, f->modified);

  auto dec = m.decoder_for("mem:a.flv");
  service_ptr<service_base> out;
  EXPECT_TRUE(dec->service_query(out, input_decoder::class_guid));
  EXPECT_EQ(out.get(), static_cast<service_base*>(dec.get()));
  EXPECT_TRUE(dec->service_query(out, input_info_reader::class_guid));
  EXPECT_FALSE(dec->service_query(out, input_entry::class_guid));
  EXPECT_TRUE(reader->service_query(out, input_info_reader::class_guid));
  EXPECT_EQ(out.get(), static_cast<service_base*>(reader.get()));
  EXPECT_FALSE(reader->service_query(out, input_decoder::class_guid));
}

TEST(module_input, failed_opening_keeps_the_callers_handle_and_frees_the_instance) {
  module_fixture m;
  auto good = m.put("mem:good.flv", one_format_file(0x2F));
  auto bad = m.put("mem:bad.flv", text("FLV") + bytes{9, 5} + be32(9));
  service_ptr<input_decoder> held = m.decoder_for("mem:good.flv");
  input_decoder* before = held.get();
  EXPECT_THROW(m.module.entry().open_decoder(held, nullptr, "mem:bad.flv", m.abort),
               exception_io_data);
  EXPECT_EQ(held.get(), before);
  EXPECT_EQ(bad->references(), 2);  // ours and the file system's: the instance let go
  try {
    m.module.entry().open_decoder(held, nullptr, "mem:none.flv", m.abort);
    FAIL();
  } catch (const exception_io& e) {
    EXPECT_STREQ(e.what(), "Object not found");  // the file system's own exception
  }
  try {
    m.module.entry().open_decoder(held, nullptr, "/elsewhere.flv", m.abort);
    FAIL();
  } catch (const exception_io_no_handler_for_path& e) {
    EXPECT_STREQ(e.what(), "Invalid path");
  }
  held.release();
  EXPECT_EQ(good->references(), 2);
}

// Plays an MP3 stream decoded at 8000 Hz: 4 payloads of 250 bytes.
struct mp3_8k {
  module_fixture m;
  service_ptr<input_decoder> d;
  test_sample_block block;

  explicit mp3_8k(std::initializer_list<scripted_output> outputs) {
    flv_builder f;
    f.header();
    for (std::uint32_t i = 0; i < 4; ++i)
      f.audio(26 * i, audio_data(0xE2, 250));
    m.put("mem:8k.flv", f.data());
    d = m.decoder_for("mem:8k.flv");
    m.decoder().outputs = outputs;
    d->start_playback(0, 0, m.abort);
  }
};

TEST(module_input, running_bitrate_over_half_second_stretches) {
  {
    mp3_8k p({{2000, 8000}, {2000, 8000}, {2000, 8000}, {2000, 8000}});
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
    EXPECT_FALSE(p.d->decode_next(p.block, p.m.abort));
    recording_track_info info;
    double delta = 0;
    ASSERT_TRUE(p.d->running_bitrate(info, delta));
    EXPECT_EQ(info.tech["bitrate_dynamic"], "8");
    EXPECT_EQ(delta, -0.5);
    EXPECT_FALSE(p.d->running_bitrate(info, delta));  // counters were cleared
  }
  {
    // One sample short of half a second: nothing yet.
    mp3_8k p({{3999, 8000}});
    ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
    recording_track_info info;
    double delta = 0;
    EXPECT_FALSE(p.d->running_bitrate(info, delta));
    EXPECT_TRUE(info.calls.empty());
  }
  {
    // Empty blocks while the decoder fills up: decode_next takes the next payload, and their
    // bytes count. 750 bytes for 4000 samples at 8000 Hz: 12 kbit/s.
    mp3_8k p({{0, 8000}, {0, 8000}, {4000, 8000}});
    ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
    EXPECT_EQ(p.m.decoder().decoded.size(), 3u);
    recording_track_info info;
    double delta = 0;
    ASSERT_TRUE(p.d->running_bitrate(info, delta));
    EXPECT_EQ(info.tech["bitrate_dynamic"], "12");
  }
  {
    // A decoder reporting a rate of 1: after a report nothing is decoded, and nothing is said.
    mp3_8k p({{100, 1}});
    ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
    recording_track_info info;
    double delta = 0;
    ASSERT_TRUE(p.d->running_bitrate(info, delta));
    EXPECT_EQ(info.tech["bitrate_dynamic"], "0");  // 250 * 1 / (100 * 125) rounds to 0
    EXPECT_FALSE(p.d->running_bitrate(info, delta));
  }
}

TEST(module_input, the_decoded_rate_becomes_the_reported_sample_rate) {
  mp3_8k p({{1152, 16000}});
  ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
  recording_track_info info;
  p.d->fill_track_info(0, info, p.m.abort);
  EXPECT_EQ(info.tech["samplerate"], "16000");
}

TEST(module_input, pcm_reports_no_running_bitrate) {
  module_fixture m;
  m.put("mem:pcm.flv", one_format_file(0x3F));
  auto d = m.decoder_for("mem:pcm.flv");
  m.decoder().outputs = {{44100, 44100}};
  d->start_playback(0, 0, m.abort);
  test_sample_block block;
  ASSERT_TRUE(d->decode_next(block, m.abort));
  recording_track_info info;
  double delta = 0;
  EXPECT_FALSE(d->running_bitrate(info, delta));
  EXPECT_FALSE(d->running_track_info(info, delta));
}

// The formats beyond PCM, MP3 and AAC play where an entry accepts them; where none does they
// open all the same, and playing them is refused.
TEST(module_input, other_formats_play_where_the_player_has_a_decoder) {
  for (std::uint8_t header : {std::uint8_t{0xB2}, std::uint8_t{0x6A}, std::uint8_t{0x1F},
                              std::uint8_t{0x72}, std::uint8_t{0x82}}) {
    for (bool accepted : {true, false}) {
      module_fixture m;
      m.decoders->accepts = [accepted](const guid&, const void*, std::size_t) { return accepted; };
      m.put("mem:n.flv", one_format_file(header));
      auto d = m.decoder_for("mem:n.flv");
      EXPECT_EQ(m.decoders->setups_seen.size(), 1u) << int{header};
      recording_track_info info;
      EXPECT_NO_THROW(d->fill_track_info(0, info, m.abort));
      if (accepted) {
        d->start_playback(0, 0, m.abort);
        test_sample_block block;
        m.decoder().outputs.assign(4, scripted_output{100, 8000});
        int blocks = 0;
        while (d->decode_next(block, m.abort))
          ++blocks;
        EXPECT_EQ(blocks, 4) << int{header};
        const bytes tag = audio_data(header, 100);
        EXPECT_EQ(m.decoder().decoded, std::vector<bytes>(4, bytes(tag.begin() + 1, tag.end())))
            << int{header};
        continue;
      }
      try {
        d->start_playback(0, 0, m.abort);
        FAIL();
      } catch (const exception_io_unsupported_format& e) {
        EXPECT_STREQ(e.what(), "Unsupported file format");
      }
    }
  }
  // A format nothing plays is not even looked up.
  module_fixture m;
  m.put("mem:u.flv", one_format_file(0xD2));
  auto d = m.decoder_for("mem:u.flv");
  EXPECT_TRUE(m.decoders->setups_seen.empty());
  EXPECT_THROW(d->start_playback(0, 0, m.abort), exception_io_unsupported_format);
  m.put("mem:a.flv", one_format_file(0x2F));
  EXPECT_THROW(m.decoder_for("mem:a.flv")->start_playback(1, 0, m.abort), exception_io_data);
}

TEST(module_input, time_seekable_needs_a_seekable_file_of_known_size) {
  struct {
    bool seekable, size_known, expected;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    module_fixture m;
    auto f = m.put("mem:a.flv", one_format_file(0x2F));
    f->seekable = c.seekable;
    f->size_known = c.size_known;
    EXPECT_EQ(m.decoder_for("mem:a.flv")->time_seekable(), c.expected);
  }
}

TEST(module_input, aac_primed_frame_is_decoded_again_first) {
  module_fixture m;
  m.put("mem:aac.flv", flv_builder()
                           .header()
                           .aac(0, 0, {0x12, 0x10})
                           .aac(0, 1, {0x21, 0x01})
                           .aac(23, 1, {0x21, 0x02})
                           .data());
  auto d = m.decoder_for("mem:aac.flv");
  EXPECT_EQ(m.decoder().primed, (bytes{0x21, 0x01}));
  d->start_playback(0, 0, m.abort);
  test_sample_block block;
  m.decoder().outputs = {{1024, 44100}, {1024, 44100}};
  ASSERT_TRUE(d->decode_next(block, m.abort));
  ASSERT_TRUE(d->decode_next(block, m.abort));
  EXPECT_FALSE(d->decode_next(block, m.abort));
  EXPECT_EQ(m.decoder().decoded, (std::vector<bytes>{{0x21, 0x01}, {0x21, 0x02}}));
}

TEST(module_input, exceptions_pass_through_and_the_instance_stays_usable) {
  // The decoder refuses the second payload: that payload is passed over and not counted, the
  // decoder starts clean, and playback goes on with the third.
  {
    mp3_8k p({{3000, 8000}, {3000, 8000}, {3000, 8000}});
    p.m.decoder().throw_on_decode = 2;
    ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
    const std::size_t calls = p.m.decoder().calls.size();
    ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
    EXPECT_EQ(p.m.decoder().calls[calls + 1], "reset");
    // The third payload's one frame (1152 samples) has its main data begin 34 bytes back, in
    // the payload refused: it is decoded, and silent; so is the fourth's, which overlaps it.
    const auto silent_front = [&](std::uint32_t n) {
      for (std::uint32_t i = 0; i < n; ++i)
        if (p.block.samples()[i] != 0) return false;
      return p.block.samples()[n] != 0;
    };
    EXPECT_EQ(p.block.sample_count(), 3000u);
    EXPECT_TRUE(silent_front(1152));
    ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
    EXPECT_EQ(p.block.sample_count(), 3000u);
    EXPECT_TRUE(silent_front(1152));
    recording_track_info info;
    double delta = 0;
    ASSERT_TRUE(p.d->running_bitrate(info, delta));
    // 750 bytes for 9000 samples at 8000 Hz.
    EXPECT_EQ(info.tech["bitrate_dynamic"], "5");
  }
  // A decoder that refuses every payload from the second on: the stream ends with its reason,
  // after a few more refusals, long before the file's end.
  {
    constexpr std::uint32_t tags = 200;
    flv_builder f;
    f.header();
    for (std::uint32_t i = 0; i < tags; ++i)
      f.audio(26 * i, audio_data(0xE2, 250));
    module_fixture m;
    m.put("mem:8k.flv", f.data());
    auto d = m.decoder_for("mem:8k.flv");
    m.decoder().outputs = {{2000, 8000}};
    m.decoder().throw_on_decode = 2;
    m.decoder().refuse_from_then_on = true;
    d->start_playback(0, 0, m.abort);
    test_sample_block block;
    ASSERT_TRUE(d->decode_next(block, m.abort));
    try {
      d->decode_next(block, m.abort);
      FAIL();
    } catch (const exception_io& e) {
      EXPECT_STREQ(e.what(), exception_io_data().what());
    }
    EXPECT_GT(m.decoder().decoded.size(), 3u);
    EXPECT_LT(m.decoder().decoded.size(), tags / 4);
  }
  // The file fails mid-playback: its own exception reaches us through the module.
  {
    mp3_8k p({{2000, 8000}, {2000, 8000}});
    memory_file& f = *p.m.fs.files["mem:8k.flv"];
    // The reads of the first tag: its header, its first byte (the stream's format?), the rest;
    // then the next tag's header fails.
    f.throw_on_read = f.reads + 4;
    ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
    try {
      p.d->decode_next(p.block, p.m.abort);
      FAIL();
    } catch (const exception_io& e) {
      EXPECT_STREQ(e.what(), injected_failure);
    }
    EXPECT_TRUE(p.d->decode_next(p.block, p.m.abort));  // the stream goes on after it
  }
}

TEST(module_input, seeking_resets_the_decoder_feeds_pre_roll_and_refuses_unseekable_files) {
  const std::string pre_roll = std::to_string(decoder_property_pre_roll.data1);
  // MPEG 1 frames of 214 main data bytes whose main data begins 34 bytes back: the frame before
  // the target's must decode exactly, and its main data begins in the frame before that.
  mp3_8k p({});
  p.m.decoder().calls.clear();
  p.d->seek_to_time(0.065, p.m.abort);  // 13 ms into the tag at 52 ms; the landing is at 78
  EXPECT_EQ(p.m.decoder().calls,
            (std::vector<std::string>{"reset", "property " + pre_roll + " 1"}));
  p.m.decoder().outputs = {{800, 8000}, {800, 8000}, {800, 8000}, {800, 8000}};
  ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));
  // Tags 0 and 1 dropped whole, the target's tag from 13 ms in at 8 kHz: sample 104 on.
  EXPECT_EQ(p.block.sample_count(), 800u - 104u);
  EXPECT_EQ(p.block.samples()[0], 104.0f);
  EXPECT_EQ(p.m.decoder().decoded.size(), 3u);
  ASSERT_TRUE(p.d->decode_next(p.block, p.m.abort));  // the landing tag, whole
  EXPECT_EQ(p.block.sample_count(), 800u);
  EXPECT_EQ(p.block.samples()[0], 0.0f);
  EXPECT_EQ(
      p.m.decoder().calls,
      (std::vector<std::string>{"reset", "property " + pre_roll + " 1", "decode 250", "decode 250",
                                "decode 250", "property " + pre_roll + " 0", "decode 250"}));
  EXPECT_FALSE(p.d->decode_next(p.block, p.m.abort));  // and no more

  // Past the end: the last tag's 100 ms end at 178 ms, and nothing is played.
  p.m.decoder().outputs = {{800, 8000}, {800, 8000}, {800, 8000}, {800, 8000}};
  p.d->seek_to_time(0.179, p.m.abort);
  EXPECT_FALSE(p.d->decode_next(p.block, p.m.abort));
  recording_track_info info;
  double delta = 0;
  EXPECT_FALSE(p.d->running_bitrate(info, delta));

  p.m.fs.files["mem:8k.flv"]->seekable = false;
  try {
    p.d->seek_to_time(0, p.m.abort);
    FAIL();
  } catch (const exception_io_object_not_seekable& e) {
    EXPECT_STREQ(e.what(), "Object is not seekable");
  }
  p.d->pass_idle(p.m.abort);
  EXPECT_EQ(p.m.fs.files["mem:8k.flv"]->idles, 1);
}

}  // namespace
}  // namespace ostrandel::testing
