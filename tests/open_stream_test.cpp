#include "demux/open_stream.h"

#include <gtest/gtest.h>

#include "demux/seek.h"
#include "tests/support/failing_heap.h"
#include "tests/support/flv_builder.h"
#include "tests/support/opening_fixture.h"

namespace ostrandel::testing {
namespace {

const bytes mp3_tag = {0x2F, 0xFF, 0xFB, 0x90, 0x64};

bytes script_copy(const flv_demuxer& d) {
  const std::uint8_t* begin = d.script.data.get();
  return bytes(begin, d.script.end);
}

bytes with_mp3(flv_builder& f) {
  return f.audio(0, mp3_tag).data();
}

template <class E>
void expect_failure(opened_input& d, memory_file& file, const char* message,
                    open_reason reason = open_reason_decode) {
  try {
    open_on(d, file, reason);
    ADD_FAILURE() << "opened";
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// The header rules themselves are tests of the format's functions; here, that the opening
// applies them, and that a short header fails.
TEST(open_stream, header_rules) {
  struct {
    const char* what;
    bytes header;
    bool opens;
  } cases[] = {
      {"version 4", text("FLV") + bytes{4, 5} + be32(9), true},
      {"version 5", text("FLV") + bytes{5, 5} + be32(9), false},
      {"data offset 8", text("FLV") + bytes{1, 5} + be32(8), false},
      {"eight bytes", text("FLV") + bytes{1, 5} + be24(0), false},
  };
  for (const auto& c : cases) {
    host_with_decoder h;
    auto file = memory_file::make(c.header + with_mp3(flv_builder().raw({})));
    opened_input d;
    if (c.opens) {
      EXPECT_NO_THROW(open_on(d, *file)) << c.what;
      EXPECT_EQ(d.stream.sound_format, 2) << c.what;
    } else {
      expect_failure<exception_io_data>(d, *file, "Unsupported format or corrupted file");
    }
  }
}

TEST(open_stream, first_tag_is_read_from_data_offset) {
  host_with_decoder h;
  flv_builder f;
  f.header(1, 5, 13);
  auto file = memory_file::make(with_mp3(f));
  opened_input d;
  open_on(d, *file);
  EXPECT_EQ(d.reader.data_offset(), 13u);
  EXPECT_EQ(file->bytes_skipped, 4u);
  EXPECT_EQ(d.stream.sound_format, 2);
  // Inside the settling tag: its first four bytes read, next_tag at its end.
  EXPECT_EQ(d.reader.position(), 13u + 15 + 4);
  EXPECT_EQ(d.reader.next_tag_at(), 13u + 15 + mp3_tag.size());
}

TEST(open_stream, info_writer_is_refused_before_any_file_access) {
  host_with_decoder h;
  flv_builder f;
  auto file = memory_file::make(with_mp3(f.header()));
  opened_input d;
  expect_failure<exception_io_unsupported_format>(d, *file, "Unsupported file format",
                                                  open_reason_info_write);
  EXPECT_EQ(file->reads + file->rewinds + file->skips, 0);
  EXPECT_FALSE(d.reader.attached());

  abort_callback_none abort;
  EXPECT_THROW(
      open_input(d, d.decoder, nullptr, "/does/not/exist.flv", open_reason_info_write, abort),
      exception_io_unsupported_format);
  EXPECT_TRUE(h.host.labels_seen.empty());  // no path was opened
}

TEST(open_stream, hint_is_rewound_and_kept_with_its_own_reference) {
  host_with_decoder h;
  flv_builder f;
  auto file = memory_file::make(with_mp3(f.header()));
  abort_callback_none abort;
  std::uint8_t skip[5];
  file->read(skip, 5, abort);
  {
    opened_input d;
    open_on(d, *file);
    EXPECT_EQ(file->rewinds, 1);
    EXPECT_EQ(file->references(), 2);
    EXPECT_EQ(&d.reader.source(), file.get());
  }
  EXPECT_EQ(file->references(), 1);
}

TEST(open_stream, without_hint_the_path_is_opened_and_its_failure_passes_through) {
  host_with_decoder h;
  opened_input d;
  abort_callback_none abort;
  try {
    open_input(d, d.decoder, nullptr, "/no/file/system/claims/this.flv", open_reason_decode, abort);
    FAIL();
  } catch (const exception_io_no_handler_for_path& e) {
    EXPECT_STREQ(e.what(), "Invalid path");
  }
  EXPECT_EQ(h.host.labels_seen, std::vector<std::string>{"filesystem::g_open"});
}

TEST(open_stream, seek_index_is_sized_from_a_seekable_file_of_known_size) {
  const std::uint64_t stretch = 262144;
  struct {
    const char* what;
    std::uint64_t claimed_size;
    bool seekable, size_known;
    bool fail_allocation;
    std::uint32_t slots;
  } cases[] = {
      {"three stretches", 3 * stretch, true, true, false, 5},
      {"just under a stretch", stretch - 1, true, true, false, 2},
      {"unknown size", 3 * stretch, true, false, false, 0},
      {"not seekable", 3 * stretch, false, true, false, 0},
      {"allocation fails", 3 * stretch, true, true, true, 0},
      {"2^28 - 1 slots", (std::uint64_t{268435455} - 2) << 18, true, true, false, 0},
  };
  for (const auto& c : cases) {
    host_with_decoder h;
    flv_builder f;
    auto file = memory_file::make(with_mp3(f.header()));
    file->claimed_size = c.claimed_size;
    file->seekable = c.seekable;
    file->size_known = c.size_known;
    opened_input d;
    if (c.fail_allocation) failing_heap::fail_allocation(1);
    EXPECT_NO_THROW(open_on(d, *file)) << c.what;
    failing_heap::fail_allocation(0);
    EXPECT_EQ(d.index.size(), c.slots) << c.what;
    EXPECT_EQ(static_cast<bool>(d.index), c.slots != 0) << c.what;
    // The index exists before the scan: the settling audio tag is in it already.
    if (c.slots) {
      EXPECT_EQ(d.index[0].position, 9u) << c.what;
    }
  }
}

struct codec_case {
  const char* what;
  bytes tag;
  std::int32_t sound_format, sample_rate, bits, channels;
  const char* codec_id;  // null: no lookup
  std::uint32_t setup_rate, setup_header_rate, setup_channels;
};

void expect_opening(const codec_case& c) {
  host_with_decoder h;
  flv_builder f;
  f.header().audio(0, c.tag);
  if (c.tag[0] >> 4 == 10) f.aac(23, 1, {0x21, 0x1A});
  auto file = memory_file::make(f.data());
  opened_input d;
  ASSERT_NO_THROW(open_on(d, *file)) << c.what;
  EXPECT_EQ(d.stream.sound_format, c.sound_format) << c.what;
  EXPECT_EQ(d.stream.sample_rate, c.sample_rate) << c.what;
  EXPECT_EQ(d.stream.bits_per_sample, c.bits) << c.what;
  EXPECT_EQ(d.stream.channels, c.channels) << c.what;
  if (!c.codec_id) {
    EXPECT_TRUE(h.codec_ids.empty()) << c.what;
    EXPECT_FALSE(d.decoder) << c.what;
    return;
  }
  ASSERT_EQ(h.codec_ids.size(), 1u) << c.what;
  EXPECT_EQ(h.codec_ids[0], c.codec_id) << c.what;
  EXPECT_EQ(h.setups[0].sample_rate, c.setup_rate) << c.what;
  EXPECT_EQ(h.setups[0].header_rate, c.setup_header_rate) << c.what;
  EXPECT_EQ(h.setups[0].channels, c.setup_channels) << c.what;
  // FLV's own formats carry no private data.
  EXPECT_EQ(h.setups[0].private_size, 0u) << c.what;
  EXPECT_EQ(h.setups[0].private_data, nullptr) << c.what;
  EXPECT_TRUE(d.decoder) << c.what;
}

// The format table itself is a test of the format's functions; here, one row per outcome: the
// identifier looked up and the setup record offered, or no lookup at all.
TEST(open_stream, codec_table) {
  const codec_case cases[] = {
      {"mp3 0x2F", {0x2F, 0xFF, 0xFB}, 2, 44100, 16, 2, "ostrandel:mp3", 44100, 44100, 2},
      {"mp3 8 kHz 0xEF", {0xEF, 0xFF, 0xFB}, 2, 8000, 16, 2, "ostrandel:mp3", 44100, 44100, 2},
      // The rate bits cannot say 48 kHz: the frame header's rate is the stream's.
      {"mp3 48 kHz", {0x2F, 0xFF, 0xFB, 0x94}, 2, 48000, 16, 2, "ostrandel:mp3", 48000, 44100, 2},
      {"mp3 44.1 kHz", {0x2F, 0xFF, 0xFB, 0x90}, 2, 44100, 16, 2, "ostrandel:mp3", 44100, 44100, 2},
      {"mp3 8 kHz with a frame header",
       {0xEF, 0xFF, 0xE3, 0x28},
       2,
       8000,
       16,
       2,
       "ostrandel:mp3",
       44100,
       44100,
       2},
      {"mp3 without a frame header",
       {0x2B, 0x12, 0x34, 0x56},
       2,
       22050,
       16,
       2,
       "ostrandel:mp3",
       22050,
       22050,
       2},
      {"pcm 0x02", {0x02, 0, 0}, 3, 5512, 16, 1, "ostrandel:pcm", 5512, 5512, 1},
      {"pcm 0x34", {0x34, 0x80}, 3, 11025, 8, 1, "ostrandel:pcm", 11025, 11025, 1},
      // The rate and channels the format fixes go in the record; the header's rate as well.
      {"nellymoser 16 kHz", {0x42, 1}, 6, 16000, 16, 1, "ostrandel:nellymoser", 16000, 5512, 1},
      {"nellymoser 8 kHz", {0x5E, 1}, 6, 8000, 16, 1, "ostrandel:nellymoser", 8000, 44100, 1},
      {"nellymoser at the tag's rate",
       {0x6A, 1},
       6,
       22050,
       16,
       1,
       "ostrandel:nellymoser",
       22050,
       22050,
       1},
      {"adpcm", {0x1B, 1}, 1, 22050, 16, 2, "ostrandel:adpcm", 22050, 22050, 2},
      {"g.711 a-law is 8 kHz", {0x72, 1}, 7, 8000, 16, 1, "ostrandel:alaw", 8000, 5512, 1},
      {"g.711 mu-law is 8 kHz", {0x86, 1}, 8, 8000, 16, 1, "ostrandel:mulaw", 8000, 11025, 1},
      {"speex", {0xB7, 1}, 11, 16000, 16, 1, "ostrandel:speex", 16000, 11025, 1},
      {"device specific 15", {0xF0}, 15, 5512, 8, 1, nullptr, 0, 0, 0},
  };
  for (const auto& c : cases)
    expect_opening(c);
}

TEST(open_stream, aac_identifier_by_object_type_and_setup_from_the_configuration) {
  // Header byte 0xA6: AAC, 11025 Hz, 16 bits, mono. The demuxer keeps those; the setup record
  // takes the AudioSpecificConfig's rate and channels where it gives them.
  struct {
    const char* what;
    std::uint8_t config[2];
    const char* codec_id;
    std::uint32_t setup_rate, setup_channels;
  } cases[] = {
      {"lc 44100 stereo", {0x12, 0x10}, "ostrandel:aac-lc", 44100, 2},
      {"main", {0x0A, 0x08}, "ostrandel:aac-main", 44100, 1},
      {"ssr", {0x1B, 0x88}, "ostrandel:aac-ssr", 22050, 1},
      {"ltp", {0x21, 0x90}, "ostrandel:aac-ltp", 48000, 2},
      {"he-aac takes lc", {0x2B, 0x90}, "ostrandel:aac-lc", 22050, 2},
      {"type 0 takes lc", {0x03, 0x08}, "ostrandel:aac-lc", 24000, 1},
      {"object type 31 escapes", {0xFA, 0x10}, "ostrandel:aac-lc", 11025, 1},
  };
  for (const auto& c : cases) {
    expect_opening({c.what,
                    {0xA6, 0, c.config[0], c.config[1]},
                    10,
                    11025,
                    16,
                    1,
                    c.codec_id,
                    c.setup_rate,
                    11025,
                    c.setup_channels});
  }
}

TEST(open_stream, aac_is_settled_by_its_sequence_header_only) {
  host_with_decoder h;
  flv_builder f;
  f.header()
      .aac(0, 1, {0x21, 0x1A, 0x33})  // a raw frame before the sequence header
      .audio(0, {0xAF, 0, 0x12})      // three bytes: passed over
      .aac(0, 0, {0x13, 0x90})
      .aac(23, 1, {0x21, 0x1A, 0x44});
  auto file = memory_file::make(f.data());
  opened_input d;
  open_on(d, *file);
  ASSERT_EQ(h.setups.size(), 1u);
  EXPECT_EQ(h.setups[0].sample_rate, 22050u);
  EXPECT_EQ(h.decoder().primed, (bytes{0x21, 0x1A, 0x44}));

  host_with_decoder h2;
  flv_builder only_raw;
  auto raw = memory_file::make(only_raw.header().aac(0, 1, {1, 2, 3}).aac(23, 1, {4, 5}).data());
  opened_input d2;
  expect_failure<exception_io_data>(d2, *raw, "Unsupported format or corrupted file");
}

TEST(open_stream, priming_for_every_reason_and_its_absence) {
  for (open_reason reason : {open_reason_info_read, open_reason_decode}) {
    host_with_decoder h;
    flv_builder f;
    f.header().aac(0, 0, {0x12, 0x10}).video(0, 30).aac(0, 1, {0xDE, 0xAD}).aac(23, 1, {7});
    auto file = memory_file::make(f.data());
    opened_input d;
    open_on(d, *file, reason);
    EXPECT_EQ(h.entry->decode_modes, std::vector<bool>{reason == open_reason_decode});
    EXPECT_EQ(
        h.decoder().calls,
        (std::vector<std::string>{"property " + std::to_string(0xE5D19AADu) + " 16", "prime 2"}));
    EXPECT_EQ(h.decoder().primed, (bytes{0xDE, 0xAD}));
    // After the priming frame's tag, which the buffer still holds.
    EXPECT_EQ(d.reader.position(), d.reader.next_tag_at());
    EXPECT_EQ(d.packet.bytes[2], 0xDE);
  }
  {
    host_with_decoder h;
    flv_builder f;
    auto file = memory_file::make(f.header().aac(0, 0, {0x12, 0x10}).video(0, 3).data());
    opened_input d;
    EXPECT_NO_THROW(open_on(d, *file));
    EXPECT_EQ(h.decoder().calls.size(), 1u);  // bits per sample only: unprimed
    EXPECT_EQ(d.reader.position(), file->claimed_size);
  }
  {
    host_with_decoder h;
    flv_builder f;
    auto file = memory_file::make(with_mp3(f.header()) + flv_builder().mp3(26).data());
    opened_input d;
    open_on(d, *file);
    EXPECT_EQ(h.decoder().calls.size(), 1u);  // MP3 is never primed
    EXPECT_TRUE(h.decoder().primed.empty());
  }
}

TEST(open_stream, decoder_lookup_order_and_failures) {
  flv_builder f;
  const bytes file_bytes = with_mp3(f.header());

  // The first entry that accepts makes the decoder; the ones after it are not asked.
  {
    auto refuses = scripted_decoder_entry::make();
    refuses->accepts = [](const guid&, const void*, std::size_t) { return false; };
    auto accepts = scripted_decoder_entry::make();
    auto later = scripted_decoder_entry::make();
    guid owner{};
    std::size_t size = 0;
    accepts->accepts = [&](const guid& o, const void*, std::size_t s) {
      owner = o;
      size = s;
      return true;
    };
    test_host host;
    host.add(service_ptr<packet_decoder_entry>(refuses.get()));
    host.add(service_ptr<packet_decoder_entry>(accepts.get()));
    host.add(service_ptr<packet_decoder_entry>(later.get()));
    auto file = memory_file::make(file_bytes);
    opened_input d;
    open_on(d, *file, open_reason_info_read);
    EXPECT_EQ(refuses->setups_seen.size(), 1u);
    EXPECT_TRUE(refuses->decode_modes.empty());
    EXPECT_EQ(accepts->decode_modes, std::vector<bool>{false});
    EXPECT_TRUE(later->setups_seen.empty());
    EXPECT_EQ(&d.decoder.get(), static_cast<packet_decoder*>(accepts->decoder.get()));
    EXPECT_TRUE(owner == flv_decoder_owner);
    EXPECT_EQ(size, sizeof(decoder_setup));
  }
  // None accepts, or there are no entries at all: the opening fails, for every reason.
  for (bool any_entry : {true, false}) {
    for (open_reason reason : {open_reason_info_read, open_reason_decode}) {
      auto refuses = scripted_decoder_entry::make();
      refuses->accepts = [](const guid&, const void*, std::size_t) { return false; };
      test_host host;
      if (any_entry) host.add(service_ptr<packet_decoder_entry>(refuses.get()));
      auto file = memory_file::make(file_bytes);
      opened_input d;
      expect_failure<exception_io_data>(d, *file, "Unsupported format or corrupted file", reason);
    }
  }
  // instantiate's failure is final.
  {
    auto throws = scripted_decoder_entry::make();
    throws->throw_on_instantiate = true;
    auto later = scripted_decoder_entry::make();
    test_host host;
    host.add(service_ptr<packet_decoder_entry>(throws.get()));
    host.add(service_ptr<packet_decoder_entry>(later.get()));
    auto file = memory_file::make(file_bytes);
    opened_input d;
    expect_failure<exception_io_data>(d, *file, "instantiate failed");
    EXPECT_TRUE(later->setups_seen.empty());
  }
  // An entry that accepts but hands out nothing: opened as a format without decoder.
  {
    host_with_decoder h;
    h.entry->hand_out_nothing = true;
    flv_builder aac;
    auto file = memory_file::make(aac.header().aac(0, 0, {0x12, 0x10}).aac(0, 1, {1, 2}).data());
    opened_input d;
    EXPECT_NO_THROW(open_on(d, *file));
    EXPECT_FALSE(d.decoder);
    EXPECT_TRUE(h.decoder().calls.empty());
    EXPECT_EQ(d.reader.position(), 9u + 15 + 4);  // still inside the sequence header
  }
}

TEST(open_stream, script_data_selection) {
  const bytes first = amf::script(amf::ecma({amf::prop("a", amf::number(1))}));
  const bytes second = amf::script(amf::ecma({amf::prop("b", amf::number(2))}));
  const bytes access = amf::script(amf::boolean(1), "|RtmpSampleAccess");
  const bytes cue = amf::script(amf::object({amf::prop("name", amf::string("c"))}), "onCuePoint");
  const bytes framed = amf::string("@setDataFrame") + second;
  const bytes framed_other = amf::string("@setDataFrame") + cue;
  struct {
    const char* what;
    flv_builder file;
    const bytes* kept;
  } cases[] = {
      {"empty then non-empty", flv_builder().header().script({}).script(second).audio(0, mp3_tag),
       &second},
      {"first of two", flv_builder().header().script(first).script(second).audio(0, mp3_tag),
       &first},
      {"after the settling tag", flv_builder().header().audio(0, mp3_tag).script(first), nullptr},
      {"after an empty audio tag",
       flv_builder().header().audio(0, {}).script(first).audio(0, mp3_tag), &first},
      {"after a passed-over aac tag",
       flv_builder().header().aac(0, 1, {1, 2}).script(first).aac(0, 0, {0x12, 0x10}), &first},
      // Streaming servers put other script tags first, or wrap onMetaData in @setDataFrame.
      {"onMetaData after |RtmpSampleAccess",
       flv_builder().header().script(access).script(first).audio(0, mp3_tag), &first},
      {"onMetaData after onCuePoint and an empty tag",
       flv_builder().header().script(cue).script({}).script(second).audio(0, mp3_tag), &second},
      {"@setDataFrame onMetaData after |RtmpSampleAccess",
       flv_builder().header().script(access).script(framed).script(first).audio(0, mp3_tag),
       &framed},
      {"@setDataFrame of something else stands in only",
       flv_builder().header().script(framed_other).script(first).audio(0, mp3_tag), &first},
      {"no onMetaData: the first non-empty one",
       flv_builder().header().script(access).script(cue).audio(0, mp3_tag), &access},
      {"onMetaData after the settling tag is not kept",
       flv_builder().header().script(cue).audio(0, mp3_tag).script(first), &cue},
  };
  for (auto& c : cases) {
    host_with_decoder h;
    auto file = memory_file::make(c.file.data());
    opened_input d;
    ASSERT_NO_THROW(open_on(d, *file)) << c.what;
    if (!c.kept) {
      EXPECT_FALSE(d.script.data) << c.what;
      continue;
    }
    ASSERT_TRUE(d.script.data) << c.what;
    EXPECT_EQ(script_copy(d), *c.kept) << c.what;
  }
}

// The time line starts at the first audio tag with data; time zero, where the whole decode's
// first sample lies, is the first tag whose payload is played.
TEST(open_stream, time_zero_is_the_first_tag_whose_payload_is_played) {
  const bytes sequence_start = bytes{0x90} + text("mp4a") + bytes{0x12, 0x10};
  const bytes coded_frames = bytes{0x91} + text("mp4a") + bytes{1, 2, 3};
  flv_builder long_wait;
  long_wait.header().aac(0, 0, {0x12, 0x10});
  for (std::uint32_t i = 0; i < 300; ++i)
    long_wait.video(40 * i, 20);
  long_wait.aac(12000, 1, {1, 2});
  struct {
    const char* what;
    flv_builder file;
    std::uint32_t line_ms, zero_ms;
  } cases[] = {
      {"at 0", flv_builder().header().audio(0, mp3_tag), 0, 0},
      {"late, after video", flv_builder().header().video(3599990, 20).audio(3600000, mp3_tag),
       3600000, 3600000},
      {"an empty audio tag does not count",
       flv_builder().header().audio(5, {}).audio(3600000, mp3_tag), 3600000, 3600000},
      {"a raw aac frame before the sequence header counts",
       flv_builder().header().aac(7000, 1, {1, 2}).aac(7023, 0, {0x12, 0x10}), 7000, 7000},
      // A legacy tag of another format is the stream's too (its format may change): it counts.
      {"a tag of another format counts",
       flv_builder().header().aac(414, 1, {1, 2}).audio(500, mp3_tag).audio(526, mp3_tag), 414,
       414},
      {"an aac sequence header plays nothing",
       flv_builder().header().aac(0, 0, {0x12, 0x10}).video(0, 20).video(40, 20).aac(57, 1, {1, 2}),
       0, 57},
      {"a tag of the header byte alone plays nothing",
       flv_builder().header().audio(10, {0x2F}).audio(36, mp3_tag), 10, 36},
      {"mp3 data without a frame sync plays nothing",
       flv_builder().header().audio(3, {0x2F, 0, 0, 0}).audio(29, mp3_tag), 3, 29},
      {"an enhanced flv sequence start plays nothing",
       flv_builder().header().audio(0, sequence_start).audio(21, coded_frames), 0, 21},
      {"beyond the opening's look ahead, the first audio tag", long_wait, 0, 0},
  };
  for (auto& c : cases) {
    host_with_decoder h;
    auto file = memory_file::make(c.file.data());
    opened_input d;
    open_on(d, *file);
    EXPECT_EQ(d.stream.first_audio_ms, c.line_ms) << c.what;
    EXPECT_EQ(d.stream.time_zero_ms, c.zero_ms) << c.what;
  }
}

// The index and the time zero the opening leaves follow the time line playback walks, also
// when the opening met tags that playback passes over: a seek lands as on that time line.
TEST(open_stream, tags_passed_over_before_the_stream_settles_leave_no_time_behind) {
  host_with_decoder h;
  flv_builder f;
  f.header().aac(414, 1, {1, 2}).audio(0, mp3_tag);
  const std::uint64_t at_26 = f.size();
  f.audio(26, mp3_tag).audio(52, mp3_tag).audio(78, mp3_tag);
  auto file = memory_file::make(f.data());
  opened_input d;
  open_on(d, *file);
  EXPECT_EQ(d.stream.sound_format, sound_format_mp3);
  abort_callback_none abort;
  seek_demuxer(d, 0.026, abort);
  EXPECT_EQ(d.reader.position(), at_26);
}

// Side tracks before the stream settles ran the scan's clock on, and the played track's first
// tag falls back to 0: time zero and the seek are on playback's time line also where the file
// hides its size, so that no tag can be looked ahead at (playback walks it from the first tag
// all the same).
TEST(open_stream, side_tracks_before_the_stream_settles_leave_no_time_behind) {
  const bytes coded_frames = bytes{0x91} + text("mp4a") + bytes{1, 2, 3};
  flv_builder f;
  f.header().audio(0, bytes{0x90} + text("mp4a") + bytes{0x12, 0x10});
  for (std::uint32_t ms = 0; ms <= 480; ms += 20)
    f.audio(ms, coded_frames);
  f.audio(0, mp3_tag);
  const std::uint64_t at_26 = f.size();
  f.audio(26, mp3_tag).audio(52, mp3_tag).audio(78, mp3_tag);
  for (const bool size_known : {true, false}) {
    host_with_decoder h;
    auto file = memory_file::make(f.data());
    file->size_known = size_known;
    opened_input d;
    open_on(d, *file);
    EXPECT_EQ(d.stream.sound_format, sound_format_mp3) << size_known;
    EXPECT_EQ(d.stream.time_zero_ms, 0u) << size_known;
    abort_callback_none abort;
    seek_demuxer(d, 0.026, abort);
    EXPECT_EQ(d.reader.position(), at_26) << size_known;
  }
}

// The same where the opening meets the first tag played through damage: a script tag claims
// more than it holds, and the next record lies inside what it claims, past where the played
// tag's record ends. Side tracks before it ran the scan's clock on to 480 ms.
TEST(open_stream, tags_passed_over_before_a_tag_of_damaged_size_leave_no_time_behind) {
  host_with_decoder h;
  const bytes coded_frames = bytes{0x91} + text("mp4a") + bytes{1, 2, 3};
  flv_builder f;
  f.header().audio(0, bytes{0x90} + text("mp4a") + bytes{0x12, 0x10});
  for (std::uint32_t ms = 0; ms <= 480; ms += 20)
    f.audio(ms, coded_frames);
  const bytes script = amf::script(amf::ecma({}));
  f.tag(18, 0, script, static_cast<std::int64_t>(script.size() + 4 + 11 + mp3_tag.size() + 2));
  const std::uint64_t at_40 = f.size();
  f.audio(40, mp3_tag);
  const std::uint64_t at_66 = f.size();
  f.audio(66, mp3_tag).audio(92, mp3_tag).audio(118, mp3_tag);
  // As its writer wrote it before the size was damaged, the next PreviousTagSize names the
  // script tag's true size.
  bytes b = f.data();
  const bytes true_size = be32(static_cast<std::uint32_t>(11 + script.size()));
  std::copy(true_size.begin(), true_size.end(), b.begin() + static_cast<long>(at_40));
  auto file = memory_file::make(b);
  opened_input d;
  open_on(d, *file);
  EXPECT_EQ(d.stream.sound_format, sound_format_mp3);
  EXPECT_EQ(d.stream.time_zero_ms, 40u);
  abort_callback_none abort;
  seek_demuxer(d, 0.026, abort);
  EXPECT_EQ(d.reader.position(), at_66);
}

TEST(open_stream, script_copy_that_cannot_be_allocated_is_passed_over) {
  host_with_decoder h;
  const bytes first = amf::script(amf::ecma({amf::prop("a", amf::number(1))}));
  const bytes second = amf::script(amf::ecma({amf::prop("b", amf::number(2))}));
  auto file = memory_file::make(
      flv_builder().header().script(first).script(second).audio(0, mp3_tag).data());
  opened_input d;
  failing_heap::fail_allocation(2);  // the seek index comes first, then the first script copy
  open_on(d, *file);
  failing_heap::fail_allocation(0);
  ASSERT_TRUE(d.script.data);
  EXPECT_EQ(script_copy(d), second);
}

// A file that ends inside any tag of the scan fails the opening with the data error; it
// opens only once the settling tag's first four bytes are there.
TEST(open_stream, file_ending_anywhere_during_the_scan) {
  flv_builder f;
  f.header().video(0, 20).script(amf::script(amf::ecma({amf::prop("x", amf::number(3))})));
  f.audio(0, {0x2F, 0xFF, 0xFB, 0x90, 0x64, 0, 0});
  const bytes whole = f.data();
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    host_with_decoder h;
    auto file = memory_file::make(bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    opened_input d;
    // An audio tag cut short is damage, not a tag: only the whole one settles the stream.
    if (cut == whole.size()) {
      EXPECT_NO_THROW(open_on(d, *file)) << cut;
    } else {
      EXPECT_THROW(open_on(d, *file), exception_io_data) << cut;
    }
    // A tag cut short is damage to search past: its bytes may be read a second time, no more.
    EXPECT_LE(file->bytes_read, 2 * cut);
  }
}

TEST(open_stream, oversized_tags_allocate_only_what_the_file_can_hold) {
  // A script-data tag claiming 16 MiB in a file of about 100 bytes: damage, searched past, and
  // the audio tag after it settles the stream.
  flv_builder f;
  f.header().tag(18, 0, amf::script(amf::ecma({})), 0xFFFFFF).audio(0, mp3_tag);
  host_with_decoder h;
  auto file = memory_file::make(f.data());
  file->size_known = true;
  opened_input d;
  failing_heap::reset_largest_request();
  ASSERT_NO_THROW(open_on(d, *file));
  EXPECT_EQ(d.stream.sound_format, 2);
  EXPECT_FALSE(d.script.data);
  // The search's own block is the largest request; nothing is sized from the claim.
  EXPECT_LT(failing_heap::largest_request(), 128u * 1024);
  EXPECT_LE(file->bytes_read, 2 * f.size());

  // An audio tag whose DataSize runs past the end settles nothing and the scan ends.
  flv_builder g;
  g.header().tag(8, 0, {0x2F, 0xFF}, 0x10000);
  host_with_decoder h2;
  auto short_audio = memory_file::make(g.data());
  opened_input d2;
  expect_failure<exception_io_data>(d2, *short_audio, "Unsupported format or corrupted file");
}

TEST(open_stream, host_failures_pass_through_and_leave_the_record_for_destruction) {
  flv_builder f;
  f.header().script(amf::script(amf::ecma({}))).aac(0, 0, {0x12, 0x10}).aac(0, 1, {9, 9});
  for (int nth_read = 1; nth_read <= 6; ++nth_read) {
    host_with_decoder h;
    auto file = memory_file::make(f.data());
    file->throw_on_read = nth_read;
    {
      opened_input d;
      EXPECT_THROW(open_on(d, *file), exception_io) << nth_read;
    }
    EXPECT_EQ(file->references(), 1) << nth_read;
    EXPECT_EQ(h.entry->decoder->references(), 1) << nth_read;
  }
}

}  // namespace
}  // namespace ostrandel::testing

namespace ostrandel::testing {
namespace {

TEST(open_stream, a_short_read_of_the_script_keeps_only_what_was_delivered) {
  // The host delivers 20 bytes a read: the copy ends there, and nothing past it is ever parsed.
  const bytes script = amf::script(amf::ecma({amf::prop("title", amf::string("abcdefghij"))}));
  flv_builder f;
  f.header().script(script).audio(0, mp3_tag);
  host_with_decoder h;
  auto file = memory_file::make(f.data());
  file->read_limit = 20;
  opened_input d;
  ASSERT_NO_THROW(open_on(d, *file));
  ASSERT_TRUE(d.script.data);
  EXPECT_EQ(script_copy(d), bytes(script.begin(), script.begin() + 20));
}

TEST(open_stream, the_seek_index_has_a_fixed_budget) {
  // A host that reports 2^45 bytes: the index stops at 16 MiB, the opening goes on.
  host_with_decoder h;
  auto file = memory_file::make(with_mp3(flv_builder().header()));
  file->claimed_size = std::uint64_t{1} << 45;
  opened_input d;
  failing_heap::reset_largest_request();
  ASSERT_NO_THROW(open_on(d, *file));
  ASSERT_TRUE(d.index);
  EXPECT_EQ(d.index.size(), (16u << 20) / sizeof(seek_index_entry));
  EXPECT_LE(failing_heap::largest_request(), 16u << 20);
}

// AAC frames before the sequence header that falls back and catches up (207, 230, then 161 to
// 230 again): the scan for the setup holds them, not knowing their durations; the walks after it
// move each on by its own 1024 samples, and where the timestamps come back to 230 take it as a
// new session. Past the slots the scan filled, the index and the clock the opening leaves are
// those of a walk from the start.
TEST(open_stream, frames_held_before_the_setup_is_known_lie_on_the_walks_line) {
  host_with_decoder h;
  flv_builder f;
  f.header();
  const bytes frame(1000, 0x21);
  for (const std::uint32_t t : {207u, 230u, 161u, 184u, 207u, 230u})
    f.aac(t, 1, frame);
  std::uint32_t t = 253;
  for (; f.data().size() < (std::uint64_t{3} << seek_slot_shift); t += 23)
    f.aac(t, 1, frame);
  f.aac(t, 0, {0x12, 0x10});
  for (int k = 0; k < 4; ++k, t += 23)
    f.aac(t, 1, frame);
  auto file = memory_file::make(f.trailer().data());
  opened_input d;
  open_on(d, *file);
  ASSERT_GE(d.index.size(), 3u);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> opened;
  for (std::uint32_t k = 0; k < d.index.size(); ++k)
    opened.emplace_back(d.index[k].position, d.index[k].timestamp_ms);
  abort_callback_none abort;
  d.index.clear();
  d.reader.rewind_to_first_tag(abort);
  flv_tag tag;
  std::uint32_t raw_in_slot_1 = 0;
  while (d.reader.next(tag, abort))
    if (tag.record_at == d.index[1].position) raw_in_slot_1 = tag.raw_timestamp;
  for (std::uint32_t k = 0; k < d.index.size(); ++k) {
    EXPECT_EQ(opened[k].first, d.index[k].position) << k;
    EXPECT_EQ(opened[k].second, d.index[k].timestamp_ms) << k;
  }
  // Of the frames that fell back, the walk moved each on: the line runs about four frames
  // ahead of the timestamps as written.
  EXPECT_GE(d.index[1].timestamp_ms, raw_in_slot_1 + 69);
}

}  // namespace
}  // namespace ostrandel::testing
