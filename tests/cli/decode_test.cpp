// `ostrandel decode` against ffmpeg's own decode of the same file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/cli/reference.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/real_writers.h"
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

// decode makes room ahead for the length it expects and gives back what was not filled: a
// file whose onMetaData says 0.8 s more than its tags hold (within a second, so the metadata's
// length stands) leaves no blocks allocated past the end of its WAV file, in either format.
TEST(decode, an_output_shorter_than_its_expected_length_keeps_no_room_past_its_end) {
  const flv_parts parts = split_flv(read_file(make_media(played("mp3_stereo"))));
  std::uint32_t last = 0;
  for (const flv_record& r : parts.records)
    if (r.type == 8) last = std::max(last, r.timestamp);
  std::vector<flv_record> kept;
  for (const flv_record& r : parts.records)
    if (r.type != 8 || r.timestamp + 800 <= last) kept.push_back(r);
  const std::string cut = generated_path("decode_cut_tail." + std::to_string(getpid()) + ".flv");
  {
    const bytes b = join_flv(parts.header, kept);
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  const command_result info = run_with_module({"info", "--json", cut});
  ASSERT_EQ(info.status, 0) << info.err;
  const double expected = nlohmann::json::parse(info.out)[0]["length"].get<double>();
  for (const char* format : {"f32", "s16"}) {
    SCOPED_TRACE(format);
    const std::string out = wav_path(played("mp3_stereo"), std::string("_cut_") + format);
    const command_result r = run_with_module({"decode", cut, "-o", out, "--format", format});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    const wav_contents w = read_wav(out);
    std::remove(out.c_str());
    // The case is the one asked for: less came than was expected.
    ASSERT_GT(expected - static_cast<double>(w.samples.size() / w.channels) / w.rate, 0.5);
    // What a file of that size takes, its last block's rest and a block to spare.
    EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512,
              (static_cast<std::uint64_t>(st.st_size) / 4096 + 2) * 4096);
  }
  std::remove(cut.c_str());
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

// Pearson's correlation of two runs of samples of the same length.
double correlation(const float* a, const float* b, std::size_t n) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sa += a[i], sb += b[i], saa += double{a[i]} * a[i], sbb += double{b[i]} * b[i];
    sab += double{a[i]} * b[i];
  }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
}

// Decodes `file`, whose audio is that of `parts` one after another, and expects it whole in the
// first part's format: the parts after a change as ffmpeg converts them, one line for each
// change on standard error, each a pair in `changes` of texts it holds.
void expect_parts_converted(const std::string& file, const std::vector<std::string>& parts,
                            const std::vector<const char*>& changes) {
  const std::string out = file + "." + std::to_string(getpid()) + ".wav";
  const command_result r = run_with_module({"decode", file, "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size() * 2, changes.size()) << r.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(std::string("the audio changes format ") + changes[2 * i]),
              std::string::npos)
        << lines[i];
    EXPECT_NE(lines[i].find(changes[2 * i + 1]), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[0].find("converted to 44100 Hz stereo"), std::string::npos) << lines[0];
  const wav_contents ours = read_wav(out);
  std::remove(out.c_str());
  EXPECT_EQ(ours.rate, 44100u);
  ASSERT_EQ(ours.channels, 2u);

  // Part by part: the first format's as ffmpeg decodes it, the others as it converts them.
  // The component plays a join through one decoder where the codec allows it (MP3), so a
  // part's first frames carry a little of the part before: a bound, not bit for bit.
  std::size_t at = 0;
  for (const std::string& part : parts) {
    SCOPED_TRACE(part);
    const std::vector<float> reference = ffmpeg_f32_converted(part, ours.rate, ours.channels);
    ASSERT_LE(at + reference.size(), ours.samples.size()) << "shorter than the parts";
    const float* played_part = ours.samples.data() + at;
    float largest = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
      largest = std::max(largest, std::fabs(played_part[i] - reference[i]));
    EXPECT_LE(largest, 1e-3f);
    EXPECT_GT(correlation(played_part, reference.data(), reference.size()), 0.9999);
    at += reference.size();
  }
  EXPECT_EQ(ours.samples.size(), at) << "the sum of the parts converted";
}

// Recordings of different formats joined with cat play whole in the first one's format.
TEST(decode, a_format_change_is_converted_to_the_first_format_as_ffmpeg_converts_it) {
  const struct {
    const char* name;
    std::vector<const char*> parts;
    std::vector<const char*> changes;
  } cases[] = {
      {"aac",
       {"aac_lc", "aac_lc_mono_22k"},
       {"after 3.0", "from 44100 Hz stereo to 22050 Hz mono"}},
      {"pcm", {"pcm16", "pcm8"}, {"after 3.0", "from 44100 Hz stereo to 22050 Hz mono"}},
      {"mp3_and_back",
       {"mp3_stereo", "mp3_mono_22k", "mp3_stereo"},
       {"after 3.0", "from 44100 Hz stereo to 22050 Hz mono", "after 6.0",
        "from 22050 Hz mono to 44100 Hz stereo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> parts;
    std::string quoted;
    for (const char* part : c.parts) {
      parts.push_back(make_media(played(part)));
      quoted += " '" + parts.back() + "'";
    }
    const std::string joined =
        generated_path(std::string("changing_") + c.name + "." + std::to_string(getpid()) + ".flv");
    run("cat" + quoted + " > '" + joined + "'");
    expect_parts_converted(joined, parts, c.changes);
    std::remove(joined.c_str());
  }
}

// nginx-rtmp's record of a re-publish in another rate and channel count (record_append): the
// second session's sequence header changes the format in the same record.
TEST(decode, a_republish_of_another_format_plays_whole_as_ffmpeg_converts_it) {
  const real_file& record = real_file_named("nginx_append_rate_change.flv");
  std::vector<std::string> sessions;
  for (const std::string& session : record.sessions)
    sessions.push_back(make_real_file(session));
  expect_parts_converted(make_real_file(record.name), sessions,
                         {"after 5.0", "from 44100 Hz stereo to 22050 Hz mono"});
}

// A decode that starts with a seek is written in the format the stream starts in, as the whole
// decode is, and says where a change lies on the file's time line; one that lands past a change
// says what the format there is.
TEST(decode, a_decode_after_a_seek_is_in_the_format_the_stream_starts_in) {
  const std::string a = make_media(played("aac_lc")), b = make_media(played("aac_lc_mono_22k"));
  const std::string joined =
      generated_path("changing_after_seek." + std::to_string(getpid()) + ".flv");
  run("cat '" + a + "' '" + b + "' > '" + joined + "'");
  const struct {
    const char* seek;
    std::vector<const char*> line;  // texts the one line on standard error holds
  } cases[] = {
      {"2.5", {"the audio changes format after 3.0", "converted to 44100 Hz stereo"}},
      {"4",
       {"the audio at 4.000 s is 22050 Hz mono, where the stream starts as 44100 Hz stereo",
        "converted to 44100 Hz stereo"}},
  };
  const std::string out = joined + ".wav";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seek);
    const command_result r =
        run_with_module({"decode", joined, "-o", out, "--seek", c.seek, "--length", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    for (const char* text : c.line)
      EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    const wav_contents w = read_wav(out);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.samples.size(), 2u * 44100) << "a second of it";
  }
  std::remove(out.c_str());
  std::remove(joined.c_str());
}

// --format keeps its meaning across a change: the converted audio is written as 16-bit.
TEST(decode, a_converted_part_is_written_in_the_format_asked_for) {
  const std::string a = make_media(played("aac_lc")), b = make_media(played("aac_lc_mono_22k"));
  const std::string joined = generated_path("changing_s16." + std::to_string(getpid()) + ".flv");
  run("cat '" + a + "' '" + b + "' > '" + joined + "'");
  const std::string out = joined + ".wav";
  const command_result r = run_with_module({"decode", joined, "-o", out, "--format", "s16"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  const wav_contents ours = read_wav(out);
  std::remove(out.c_str());
  std::remove(joined.c_str());
  EXPECT_EQ(ours.subformat, SF_FORMAT_PCM_16);
  EXPECT_EQ(ours.shorts.size(), ffmpeg_f32(a).size() + ffmpeg_f32_converted(b, 44100, 2).size());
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
