// Lengths of files as real writers leave them, against what `decode` plays of them: GStreamer's
// streamable G.711, whose last tag is shorter than the others.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include "tests/cli/command_runner.h"
#include "tests/cli/reference.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

using json = nlohmann::json;

// Makes `name` once per test run with a GStreamer pipeline that ends in the file, as
// make_with_ffmpeg does with ffmpeg.
std::string make_with_gstreamer(const std::string& name, const std::string& pipeline) {
  const std::string path = generated_path(name);
  if (std::filesystem::exists(path)) return path;
  const std::string part = path + ".part" + std::to_string(getpid());
  run("gst-launch-1.0 -q " + pipeline + " ! filesink location='" + part + "' >/dev/null");
  std::filesystem::rename(part, path);
  return path;
}

// A tone of `seconds` at `rate` Hz, mono, as a WAV file GStreamer reads.
std::string tone_wav(const std::string& name, double seconds, int rate) {
  return make_with_ffmpeg(
      name, "-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) + " -ac 1 -ar " +
                std::to_string(rate) + " -c:a pcm_s16le");
}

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
  // GStreamer's streamable G.711 has no duration; its tags hold 2048 samples (256 ms), its
  // last one what is left: 3.128 s is 12 of them and 448 samples (56 ms).
  const std::string wav = tone_wav("gst_tone_8k.wav", 3.128, 8000);
  const written_case cases[] = {
      {"GStreamer's streamable mu-law",
       make_with_gstreamer("gst_mulaw.flv", "filesrc location='" + wav +
                                                "' ! wavparse ! audioconvert ! mulawenc ! "
                                                "flvmux streamable=true"),
       "tags", 0.001},
      {"GStreamer's streamable a-law",
       make_with_gstreamer("gst_alaw.flv", "filesrc location='" + wav +
                                               "' ! wavparse ! audioconvert ! alawenc ! "
                                               "flvmux streamable=true"),
       "tags", 0.001},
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
