// `ostrandel decode` against ffmpeg's own decode of the same file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/cli/reference.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Test processes run side by side, some on the same media: each output is its own.
std::string wav_path(const media& m, const std::string& variant) {
  return generated_path("decode_" + m.name + variant + "." + std::to_string(getpid()) + ".wav");
}

// Decodes to a WAV file of its own, reads it back and deletes it, so callers hold only the
// contents. Anything on standard error counts as a failure, even with status 0. Two decodes of one
// medium within a test take different variants.
wav_contents decode(const media& m, const std::vector<std::string>& options,
                    const std::string& variant = "") {
  const std::string out = wav_path(m, variant);
  std::vector<std::string> args = {"decode", make_media(m), "-o", out};
  args.insert(args.end(), options.begin(), options.end());
  const command_result r = run_with_module(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  wav_contents w = read_wav(out);
  std::remove(out.c_str());
  return w;
}

class decode_media : public ::testing::TestWithParam<media> {};

// Same count, same values. libavcodec is the decoder on both sides, fed the same payloads, so
// the bar is bit for bit for every codec, not only for PCM.
TEST_P(decode_media, matches_ffmpeg_sample_for_sample) {
  const media& m = GetParam();
  const wav_contents ours = decode(m, {});
  const std::vector<float> reference = ffmpeg_f32(make_media(m));
  const probed_stream probe = ffprobe_stream(make_media(m));
  EXPECT_EQ(ours.subformat, SF_FORMAT_FLOAT);
  EXPECT_EQ(ours.rate, probe.sample_rate);
  EXPECT_EQ(ours.channels, probe.channels);
  // Must stop the test on a mismatch, since the loop below indexes both vectors by the reference's
  // size.
  ASSERT_EQ(ours.samples.size(), reference.size());
  // The size itself stands for "no difference found", as no index can reach it.
  std::size_t first_difference = reference.size();
  float largest = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const float d = std::fabs(ours.samples[i] - reference[i]);
    if (d > 0 && first_difference == reference.size()) first_difference = i;
    largest = std::max(largest, d);
  }
  // The check after this one is the stricter: it allows no difference at all, while this one tells
  // how large the difference is. With differences 0, 0, 2e-7 this passes, and the next fails with
  // index 2.
  EXPECT_LE(largest, 1e-6f);
  EXPECT_EQ(first_difference, reference.size()) << "first differing sample";
}

INSTANTIATE_TEST_SUITE_P(files, decode_media, ::testing::ValuesIn(played_media()), media_name());
INSTANTIATE_TEST_SUITE_P(legacy, decode_media, ::testing::ValuesIn(legacy_media()), media_name());

class decode_s16 : public ::testing::TestWithParam<media> {};

// 16-bit output rounds as ffmpeg's does, so 16-bit PCM comes back as it went in.
TEST_P(decode_s16, matches_ffmpeg_s16le) {
  const media& m = GetParam();
  const wav_contents ours = decode(m, {"--format", "s16"}, "_s16");
  EXPECT_EQ(ours.subformat, SF_FORMAT_PCM_16);
  EXPECT_EQ(ours.shorts, ffmpeg_s16(make_media(m)));
}

INSTANTIATE_TEST_SUITE_P(files, decode_s16,
                         ::testing::Values(played("pcm16"), played("pcm8"), played("mp3_stereo"),
                                           played("aac_lc")),
                         media_name());

TEST(decode, length_cuts_the_output_at_that_many_samples) {
  for (const char* name : {"pcm16", "mp3_mono_22k", "aac_lc_video"}) {
    const media& m = played(name);
    const wav_contents full = decode(m, {});
    const wav_contents part = decode(m, {"--length", "1.25"}, "_part");
    // Half frames round up: at 22050 Hz, 1.25 s is 27562.5 frames and becomes 27563. Samples are
    // interleaved, so the count below is multiplied by the channels.
    const std::size_t frames = static_cast<std::size_t>(std::llround(1.25 * full.rate));
    ASSERT_EQ(part.samples.size(), frames * full.channels) << name;
    // Compares over the length of the part only, which makes it a test that the part is the
    // beginning of the full decode.
    EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), full.samples.begin())) << name;
  }
}

TEST(decode, length_zero_writes_an_empty_file_of_the_streams_format) {
  // Even with no samples the header must carry the rate and channel count of the stream.
  const wav_contents w = decode(played("mp3_stereo"), {"--length", "0"}, "_empty");
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.channels, 2u);
  EXPECT_TRUE(w.samples.empty());
}

// Frames of the WAV file `decode` writes for `path`.
std::size_t decoded_frames(const std::string& path, const std::string& variant) {
  const std::string out = generated_path("decode_" + variant + std::to_string(getpid()) + ".wav");
  const command_result r = run_with_module({"decode", path, "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  const wav_contents w = read_wav(out);
  std::remove(out.c_str());
  // A header with zero channels gives 0 frames instead of a division by zero.
  return w.channels ? w.samples.size() / w.channels : 0;
}

TEST(decode, files_joined_byte_for_byte_play_for_the_sum_of_their_lengths) {
  for (const char* name : {"mp3_stereo_video", "aac_lc_video", "pcm16"}) {
    SCOPED_TRACE(name);
    const std::string a = make_media(played(name));
    const std::string joined = generated_path(std::string("joined_") + name + ".flv");
    // The single quotes keep the shell from splitting paths that contain spaces.
    run("cat '" + a + "' '" + a + "' > '" + joined + "'");
    const std::size_t one = decoded_frames(a, name);
    // Without this, two empty decodes would pass the comparison below, as 0 equals 2 * 0.
    ASSERT_GT(one, 0u);
    EXPECT_EQ(decoded_frames(joined, std::string("joined_") + name), 2 * one);
  }
}

// The WAV file cannot change format: two recordings of different formats joined stop after
// the first, with one line and status 1, the first written whole.
TEST(decode, a_format_change_ends_the_wav_after_the_first_part_with_status_1) {
  // Both pairs keep the codec family by name and differ in format, so the change has to be noticed
  // in the middle of the joined stream.
  const struct {
    const char* first;
    const char* second;
  } cases[] = {{"pcm16", "pcm8"}, {"aac_lc", "aac_lc_mono_22k"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string a = make_media(played(c.first)), b = make_media(played(c.second));
    const std::string joined = generated_path(std::string("changing_") + c.first + "." +
                                              std::to_string(getpid()) + ".flv");
    run("cat '" + a + "' '" + b + "' > '" + joined + "'");
    const std::string out = joined + ".wav";
    const command_result r = run_with_module({"decode", joined, "-o", out});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    // Only the leading digit of the time is fixed, so 3.0 and 3.02 s both match.
    EXPECT_NE(r.err.find("the audio changes format after 3"), std::string::npos) << r.err;
    // The WAV file is read although the command failed: what came before the change must be there
    // in full and equal ffmpeg's decode of the first file alone.
    const wav_contents first = read_wav(out);
    EXPECT_TRUE(first.samples == ffmpeg_f32(a)) << first.samples.size() << " samples";
    std::remove(out.c_str());
    std::remove(joined.c_str());
  }
}

TEST(decode, an_output_that_cannot_be_written_is_one_line_and_status_1) {
  // The folder doesn't exist, so the output can't be created. The single error line must name the
  // output path, not the input.
  const command_result r =
      run_with_module({"decode", make_media(played("pcm8")), "-o", "/no/such/folder/out.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("/no/such/folder/out.wav"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ostrandel::testing
