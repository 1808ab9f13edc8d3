// Speex as writers leave it, played whole: GStreamer's header and comment packets are the
// decoder's setup and no audio, and packets of two frames (ffmpeg's libspeex with
// frames_per_packet 2, GStreamer's speexenc nframes=2) play both. The oracle is the same audio
// encoded one frame a packet: ffmpeg decodes every packet of those, where it decodes only the
// first frame of a packet of two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "tests/cli/command_runner.h"
#include "tests/cli/reference.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// 3.01 s: 151 frames of 20 ms, so the last packet of two frames holds one.
const std::string source =
    "-f lavfi -i sine=frequency=440:duration=3.01 -f lavfi -i anoisesrc=d=3.01:c=pink:a=0.2:seed=1"
    " -filter_complex [0:a][1:a]amix=inputs=2[a] -map [a] -ar 16000 -ac 1";

// Made once per test run from the source as a WAV file, by a GStreamer pipeline between the
// file's reading and the output's writing.
std::string made_with_gstreamer(const std::string& name, const std::string& elements) {
  const std::string wav = make_with_ffmpeg("speex_source.wav", source + " -c:a pcm_s16le");
  const std::string path = generated_path(name);
  if (std::filesystem::exists(path)) return path;
  const std::string part = path + ".part" + std::to_string(getpid());
  run(std::string(OSTRANDEL_GST_LAUNCH) + " -q filesrc location='" + wav +
      "' ! wavparse ! audioconvert ! " + elements + " ! filesink location='" + part + "'");
  std::filesystem::rename(part, path);
  return path;
}

std::vector<float> ostrandel_decode(const std::string& path) {
  const std::string out = generated_path(std::filesystem::path(path).stem().string() + ".wav");
  const command_result r = run_with_module({"decode", path, "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  return read_wav(out).samples;
}

// ffmpeg's own Speex decoder on a file of one frame a packet, as interleaved float.
std::vector<float> ffmpeg_speex_decode(const std::string& path) {
  const std::string raw =
      run(ffmpeg() + " -nostdin -v error -c:a speex -i '" + path + "' -f f32le -");
  std::vector<float> out(raw.size() / sizeof(float));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
  return out;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

struct speex_case {
  const char* name;
  std::string path;
  std::string one_frame;  // the same audio, one frame a packet
};

TEST(speex, every_frame_plays_as_the_same_audio_one_frame_a_packet) {
  const std::string ogg = made_with_gstreamer("speex_gst_one.ogg", "speexenc ! oggmux");
  const speex_case cases[] = {
      {"ffmpeg, two frames a packet",
       make_with_ffmpeg("speex_two.flv", source + " -c:a libspeex -frames_per_packet 2"),
       make_with_ffmpeg("speex_one.flv", source + " -c:a libspeex")},
      {"GStreamer, header and comment first",
       made_with_gstreamer("speex_gst_one.flv", "speexenc ! flvmux"), ogg},
      {"GStreamer, nframes=2",
       made_with_gstreamer("speex_gst_two.flv", "speexenc nframes=2 ! flvmux"), ogg},
      {"GStreamer streamable",
       made_with_gstreamer("speex_gst_stream.flv", "speexenc ! flvmux streamable=true"), ogg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> ours = ostrandel_decode(c.path);
    const std::vector<float> oracle = ffmpeg_speex_decode(c.one_frame);
    ASSERT_EQ(ours.size(), std::size_t{151} * 320);
    ASSERT_EQ(ours.size(), oracle.size());
    EXPECT_GT(correlation(ours, oracle), 0.99);
    // Frame for frame the same, but for a last packet shorter than the others: it is played
    // by a decoder made anew for its one frame.
    float largest = 0;
    for (std::size_t i = 0; i + 2 * 320 < ours.size(); ++i)
      largest = std::max(largest, std::fabs(ours[i] - oracle[i]));
    EXPECT_LE(largest, 1e-6f);
  }
}

}  // namespace
}  // namespace ostrandel::testing
