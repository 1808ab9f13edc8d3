// A live stream through the loaded module, as the player's HTTP file system hands it over (it
// cannot seek, its size is unknown): no length, no seeking, and titles that change as script
// tags come while it plays.
#include <gtest/gtest.h>

#include "tests/module/module_fixture.h"

namespace ostrandel::testing {
namespace {

constexpr std::uint32_t tag_ms = 26;

bytes pcm_tag() {
  bytes b(101, 0x22);
  b[0] = 0x3F;  // PCM, 44.1 kHz, 16-bit, stereo
  return b;
}

// Audio tags every 26 ms, with script tags between them: (before audio tag N, its data).
bytes stream_with_scripts(const std::vector<std::pair<int, bytes>>& scripts, int audio_tags) {
  flv_builder f;
  f.header();
  for (int i = 0; i < audio_tags; ++i) {
    for (const auto& [before, data] : scripts)
      if (before == i) f.tag(18, tag_ms * i, data);
    f.audio(tag_ms * i, pcm_tag());
  }
  return f.data();
}

bytes metadata(std::initializer_list<bytes> props) {
  return amf::script(amf::ecma(props));
}

service_ptr<memory_file> put_stream(module_fixture& m, const std::string& path, const bytes& data) {
  auto f = m.put(path, data);
  f->seekable = false;
  f->size_known = false;
  return f;
}

struct report {
  int block;
  std::vector<std::string> calls;
  double delta;
};

// Plays the stream through, one scripted output per payload, asking for running track
// information after every block as the player does; what each true answer wrote.
std::vector<report> play_reporting(module_fixture& m, input_decoder& d, recording_track_info& info,
                                   std::deque<scripted_output> outputs) {
  m.decoder().outputs = std::move(outputs);
  d.start_playback(0, 0, m.abort);
  test_sample_block block;
  std::vector<report> out;
  for (int n = 0; d.decode_next(block, m.abort); ++n) {
    info.calls.clear();
    double delta = -1;
    if (d.running_track_info(info, delta)) out.push_back({n, info.calls, delta});
  }
  return out;
}

TEST(module_stream, titles_met_while_playing_are_told_once_at_the_block_they_start) {
  module_fixture m;
  const bytes cue = amf::script(
      amf::object({amf::prop("name", amf::string("song")), amf::prop("type", amf::string("event")),
                   amf::prop("parameters", amf::object({amf::prop("title", amf::string("C")),
                                                        amf::prop("artist", amf::string("Z"))}))}),
      "onCuePoint");
  put_stream(
      m, "mem:live.flv",
      stream_with_scripts(
          {{0, metadata(
                   {amf::prop("title", amf::string("A")), amf::prop("artist", amf::string("X"))})},
           // the next song, as a server sends onMetaData again
           {3, metadata({amf::prop("title", amf::string("B")),
                         amf::prop("audiodatarate", amf::number(64))})},
           // a text without title or artist changes nothing; a script of another name
           // neither
           {5, amf::script(amf::object({amf::prop("text", amf::string("hello"))}), "onTextData")},
           {5, amf::script(amf::object({amf::prop("title", amf::string("no"))}), "onFI")},
           {6, cue},
           {7, amf::script(amf::object({amf::prop("title", amf::string("D"))}), "onTextData")}},
          9));
  auto d = m.decoder_for("mem:live.flv");
  recording_track_info info;
  d->fill_track_info(0, info, m.abort);
  ASSERT_EQ(info.values("title"), std::vector<std::string>{"A"});
  const std::vector<report> reports =
      play_reporting(m, *d, info, std::deque<scripted_output>(9, {25, 44100}));

  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].block, 3);
  EXPECT_EQ(reports[0].calls, (std::vector<std::string>{"set meta title=B", "tech bitrate=64",
                                                        "set meta audiodatarate=64"}));
  EXPECT_EQ(reports[1].block, 6);
  EXPECT_EQ(reports[1].calls, (std::vector<std::string>{"set meta title=C", "set meta artist=Z"}));
  EXPECT_EQ(reports[2].block, 7);
  EXPECT_EQ(reports[2].calls, (std::vector<std::string>{"set meta title=D"}));
  for (const auto& r : reports)
    EXPECT_EQ(r.delta, 0) << r.block;
  // The new values replace the old.
  EXPECT_EQ(info.values("title"), std::vector<std::string>{"D"});
  EXPECT_EQ(info.values("artist"), std::vector<std::string>{"Z"});
}

TEST(module_stream, the_time_offset_is_to_the_payload_after_the_script) {
  module_fixture m;
  put_stream(m, "mem:live.flv",
             stream_with_scripts({{2, metadata({amf::prop("title", amf::string("B"))})}}, 4));
  auto d = m.decoder_for("mem:live.flv");
  recording_track_info info;
  // The decoder gives nothing for the second payload: the block that comes out of the third
  // starts one tag before the title.
  const std::vector<report> reports =
      play_reporting(m, *d, info, {{25, 44100}, {0, 44100}, {25, 44100}, {25, 44100}});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].block, 1);
  EXPECT_DOUBLE_EQ(reports[0].delta, tag_ms / 1000.0);
}

// A title just after damage: the block of the payload after it starts with the silence for
// the time the damage took, and the offset counts from the silence's start. MP3 at 8 kHz, a tag
// every 100 ms decoding to 800 samples, tags lost in zeros before the tag at `resumes_ms`.
TEST(module_stream, the_time_offset_after_damage_counts_the_silence_before_the_payload) {
  struct offset_case {
    const char* what;
    std::uint32_t resumes_ms;
    std::size_t junk;
    double delta;  // seconds, in the first block after the damage
  };
  const offset_case cases[] = {
      {"two tags lost", 600, 300, 0.2},
      // 10 s lost: the first block after the damage is silence alone, 65536 samples of it.
      {"ten seconds lost", 10400, 20000, 10.0},
      {"nothing lost", 400, 300, 0},
      {"a writer's gap, no damage", 600, 0, 0},
  };
  for (const offset_case& c : cases) {
    SCOPED_TRACE(c.what);
    flv_builder f;
    f.header();
    for (std::uint32_t ms = 0; ms < 400; ms += 100)
      f.audio(ms, bytes{0xE2, 0xFF, 0xE0} + bytes(58, 0x00));
    if (c.junk) f.raw(bytes(c.junk, 0x00));
    f.tag(18, c.resumes_ms, metadata({amf::prop("title", amf::string("B"))}));
    for (std::uint32_t ms = c.resumes_ms; ms < c.resumes_ms + 400; ms += 100)
      f.audio(ms, bytes{0xE2, 0xFF, 0xE0} + bytes(58, 0x00));
    module_fixture m;
    m.put("mem:damaged.flv", f.trailer().data());
    auto d = m.decoder_for("mem:damaged.flv");
    recording_track_info info;
    const std::vector<report> reports =
        play_reporting(m, *d, info, std::deque<scripted_output>(8, {800, 8000}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].block, 4);
    EXPECT_EQ(reports[0].calls, std::vector<std::string>{"set meta title=B"});
    EXPECT_DOUBLE_EQ(reports[0].delta, c.delta);
  }
}

TEST(module_stream, the_script_the_opening_read_is_no_news_and_a_restart_tells_again) {
  module_fixture m;
  put_stream(m, "mem:live.flv",
             stream_with_scripts({{0, metadata({amf::prop("title", amf::string("A"))})},
                                  {2, metadata({amf::prop("title", amf::string("B"))})}},
                                 4));
  auto d = m.decoder_for("mem:live.flv");
  recording_track_info info;
  for (int round = 0; round < 2; ++round) {
    const std::vector<report> reports =
        play_reporting(m, *d, info, std::deque<scripted_output>(4, {25, 44100}));
    ASSERT_EQ(reports.size(), 1u) << round;
    EXPECT_EQ(reports[0].block, 2) << round;
  }
}

TEST(module_stream, a_stream_has_no_length_cannot_seek_and_plays_forward_only) {
  for (const bool live : {false, true}) {
    module_fixture m;
    const bytes data = stream_with_scripts({{0, metadata({amf::prop("duration", amf::number(0.5)),
                                                          amf::prop("title", amf::string("A"))})}},
                                           6);
    auto f = live ? put_stream(m, "mem:s.flv", data) : m.put("mem:s.flv", data);
    auto d = m.decoder_for("mem:s.flv");
    recording_track_info info;
    d->fill_track_info(0, info, m.abort);
    // A stream's duration (0 from a server, or a placeholder) is no length.
    EXPECT_DOUBLE_EQ(info.length, live ? 0 : 0.5) << live;
    EXPECT_EQ(info.values("duration"), std::vector<std::string>{"0"});
    m.decoder().outputs = std::deque<scripted_output>(6, {25, 44100});
    d->start_playback(0, 0, m.abort);
    const std::uint64_t opening = f->bytes_read + f->bytes_skipped;
    EXPECT_EQ(d->time_seekable(), !live);
    test_sample_block block;
    int blocks = 0;
    while (d->decode_next(block, m.abort))
      ++blocks;
    EXPECT_EQ(blocks, 6);
    if (!live) continue;
    EXPECT_EQ(f->seeks, 0);
    // Playback reads the stream once, from its start to its end.
    EXPECT_EQ(f->bytes_read + f->bytes_skipped - opening, data.size());
    try {
      d->seek_to_time(0.05, m.abort);
      ADD_FAILURE() << "a stream sought";
    } catch (const exception_io_object_not_seekable& e) {
      EXPECT_STREQ(e.what(), "Object is not seekable");
    }
  }
}

}  // namespace
}  // namespace ostrandel::testing
