// Lengths of files as real writers leave them, against what `decode` plays of them: ffmpeg
// recordings joined with `cat`, whose first onMetaData speaks for the first alone, and cut
// short with `head -c`, whose onMetaData speaks for what is gone; with a stretch zeroed, whose
// lost time is played as silence; GStreamer's, whose duration leaves the last frame out; its
// streamable G.711,
// whose last tag is shorter than the others; Speex of two frames a packet; a re-publish in
// another format appended to an nginx-rtmp record.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/cli/command_runner.h"
#include "tests/cli/reference.h"
#include "tests/support/real_writers.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

using json = nlohmann::json;

struct length_and_source {
  double length = 0;
  std::string source;
};

length_and_source info_of(const std::string& path) {
  const command_result r = run_with_module({"info", "--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out).at(0);
  return {j.at("length").get<double>(), j.at("length_source").get<std::string>()};
}

// Seconds of audio `decode` plays.
double played_seconds(const std::string& path) {
  const std::string out =
      generated_path(std::filesystem::path(path).stem().string() + "_played.wav");
  const command_result r = run_with_module({"decode", path, "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  const wav_contents w = read_wav(out);
  if (w.rate == 0 || w.channels == 0) return 0;
  return static_cast<double>(w.samples.size() / w.channels) / w.rate;
}

struct written_case {
  const char* name;
  std::string path;
  const char* source;  // the length_source `info` gives
  double frame;        // one frame, seconds: the tolerance
};

TEST(writers_length, is_within_a_frame_of_what_decode_plays) {
  const double mp3_frame = 1152.0 / 44100, aac_frame = 1024.0 / 44100;
  const written_case cases[] = {
      {"a recording alone: its onMetaData stands", make_real_file("ffmpeg_mp3.flv"), "metadata",
       mp3_frame},
      {"two recordings joined with cat: the tags' length", make_real_file("cat_mp3.flv"), "tags",
       mp3_frame},
      {"two recordings with video joined with cat", make_real_file("cat_aac_video.flv"), "tags",
       aac_frame},
      {"a recording cut short with head -c: the tags' length", make_real_file("head_mp3.flv"),
       "tags", mp3_frame},
      {"one with video cut short", make_real_file("head_aac_video.flv"), "tags", aac_frame},
      // The time the nine tags lost took is played as silence.
      {"a recording with 4,000 bytes zeroed", make_real_file("zeroed_mp3.flv"), "metadata",
       mp3_frame},
      // The duration is the last tag's time, leaving out the frame it holds.
      {"GStreamer's MP3", make_real_file("gst_mp3.flv"), "tags", mp3_frame},
      {"GStreamer's AAC at 22.05 kHz", make_real_file("gst_aac_avenc_22k.flv"), "tags",
       1024.0 / 22050},
      // And the tags after the first stand the encoder's lookahead before their frames.
      {"GStreamer's Speex", make_real_file("gst_speex.flv"), "tags", 0.02},
      // No duration; its tags hold 2048 samples (256 ms), its last one what is left.
      {"GStreamer's streamable mu-law", make_real_file("gst_mulaw_streamable.flv"), "tags", 0.001},
      // Two frames of 20 ms in each packet, both played.
      {"ffmpeg's Speex of two frames a packet", make_real_file("ffmpeg_speex_2_frames.flv"),
       "metadata", 0.02},
      // No onMetaData; the re-publish at 22.05 kHz mono is played converted to the first rate.
      {"nginx-rtmp's record_append of another format",
       make_real_file("nginx_append_rate_change.flv"), "tags", 1024.0 / 22050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const length_and_source info = info_of(c.path);
    EXPECT_EQ(info.source, c.source);
    const double played = played_seconds(c.path);
    ASSERT_GT(played, 0);
    EXPECT_NEAR(info.length, played, c.frame);
  }
}

}  // namespace
}  // namespace ostrandel::testing
