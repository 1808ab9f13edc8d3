// Damage in real recordings, decoded through the command: the decoder starts clean after it and
// plays nothing it could not decode as on clean data, so what comes out is the clean file's
// decode less the frames the damage took, with no burst.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "tests/cli/command_runner.h"
#include "tests/cli/reference.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Under a name of its own, for test processes side by side.
std::string written(const std::string& name, const bytes& b) {
  const std::string path = generated_path(name + "." + std::to_string(getpid()) + ".flv");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

std::vector<float> decoded(const std::string& path, const std::vector<std::string>& more = {}) {
  const std::string out = path + ".wav";
  std::vector<std::string> args = {"decode", path, "-o", out};
  args.insert(args.end(), more.begin(), more.end());
  const command_result r = run_with_module(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<float> samples = read_wav(out).samples;
  std::remove(out.c_str());
  return samples;
}

// How many samples the two agree on from their starts, and from their ends.
std::size_t same_from_start(const std::vector<float>& a, const std::vector<float>& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n])
    ++n;
  return n;
}
std::size_t same_from_end(const std::vector<float>& a, const std::vector<float>& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
    ++n;
  return n;
}

float peak(const std::vector<float>& s, std::size_t from, std::size_t to) {
  float p = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i)
    p = std::max(p, std::fabs(s[i]));
  return p;
}

struct damaged_mp3 {
  const char* name;
  const char* video;  // ffmpeg's arguments for a video stream beside the audio, or ""
  bool zeroed;        // 4,000 bytes zeroed in the middle; else one tag's DataSize swollen
  std::uint32_t most_frames_lost;
};

void PrintTo(const damaged_mp3& c, std::ostream* out) {
  *out << c.name;
}

bytes damaged(const bytes& clean, bool zeroed) {
  bytes b = clean;
  if (zeroed) {
    std::fill(b.begin() + static_cast<long>(b.size() / 2),
              b.begin() + static_cast<long>(b.size() / 2 + 4000), 0);
    return b;
  }
  // The audio tag (type 8) a third of the way in claims a quarter of the file more than it holds.
  const flv_parts parts = split_flv(clean);
  for (const auto& r : parts.records) {
    if (r.type != 8 || r.start < clean.size() / 3) continue;
    const auto grown = static_cast<std::uint32_t>(r.data.size() + clean.size() / 4 + 7);
    b[r.start + 5] = static_cast<std::uint8_t>(grown >> 16);
    b[r.start + 6] = static_cast<std::uint8_t>(grown >> 8);
    b[r.start + 7] = static_cast<std::uint8_t>(grown);
    break;
  }
  return b;
}

class damaged_recording : public ::testing::TestWithParam<damaged_mp3> {};

TEST_P(damaged_recording, plays_the_clean_decode_less_the_frames_the_damage_took) {
  const damaged_mp3& c = GetParam();
  const std::string clean_path =
      make_with_ffmpeg(std::string("damage_") + c.name + ".flv",
                       std::string("-f lavfi -i sine=frequency=440:duration=20 ") + c.video +
                           " -c:a libmp3lame -ar 44100 -b:a 128k");
  const std::string path =
      written(std::string("damaged_") + c.name, damaged(read_file(clean_path), c.zeroed));
  const std::vector<float> clean = decoded(clean_path), played = decoded(path);
  constexpr std::size_t frame = 1152;  // mono
  // Up to the damage it is the clean decode; after it, the clean decode again up to the end,
  // less the tags the damage took. In between, whole frames of silence where frames decoded
  // after the damage lack their main data: nothing is played that is not the clean decode's.
  ASSERT_LE(played.size(), clean.size());
  const std::size_t lost = clean.size() - played.size();
  EXPECT_EQ(lost % frame, 0u);
  EXPECT_LE(lost / frame, c.most_frames_lost);
  const std::size_t head = same_from_start(clean, played), tail = same_from_end(clean, played);
  ASSERT_LE(head + tail, played.size());
  const std::size_t silent = played.size() - head - tail;
  EXPECT_GT(head, clean.size() / 4);
  EXPECT_GT(tail, clean.size() / 4);
  EXPECT_EQ(head % frame, 0u);
  EXPECT_LE(silent, 3 * frame);
  EXPECT_EQ(peak(played, head, head + silent), 0.0f);
  // No burst: around the damage nothing louder than the clean decode there.
  const std::size_t second = 44100;
  EXPECT_LE(peak(played, head - second, head + silent + second),
            peak(clean, head - second, head + silent + lost + second));
  // A seek before the damage plays what playing through plays there: the same samples, within
  // the millisecond the tags' whole-millisecond times place them in.
  const double t = head / 44100.0 - 1.3;
  const std::vector<float> sought = decoded(path, {"--seek", std::to_string(t), "--length", "0.5"});
  ASSERT_FALSE(sought.empty());
  const auto at = static_cast<long>(std::llround(t * 44100));
  bool found = false;
  for (long off = -64; off <= 64 && !found; ++off)
    found = at + off >= 0 && static_cast<std::size_t>(at + off) + sought.size() <= played.size() &&
            std::equal(sought.begin(), sought.end(), played.begin() + at + off);
  EXPECT_TRUE(found) << "seek to " << t;
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    mp3, damaged_recording,
    // The tags the damage took.
    ::testing::Values(damaged_mp3{"zeroed", "", true, 4000 / 417 + 2},
                      damaged_mp3{"zeroed_video",
                                  "-f lavfi -i testsrc=size=160x120:rate=15:duration=20 -c:v flv1",
                                  true, 4000 / 417 + 2},
                      damaged_mp3{"swollen", "", false, 1},
                      damaged_mp3{"swollen_video",
                                  "-f lavfi -i testsrc=size=160x120:rate=15:duration=20 -c:v flv1",
                                  false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording with a 2 GiB hole of zeros after its file header (a sparse file in /tmp, made
// with truncate's call): playback's search gives up after 16 MiB, and check looks on through
// the rest of the file, a MiB at a time, to the audio after it. A hole to the end is said to be
// searched to the end.
TEST(a_long_hole, check_looks_on_past_the_search_bound_and_finds_the_audio_after_it) {
  const bytes whole = read_file(make_with_ffmpeg(
      "damage_hole_source.flv",
      "-f lavfi -i sine=frequency=440:duration=60 -c:a libmp3lame -ar 44100 -b:a 128k"));
  const std::size_t first = 9 + 4;  // the header and the first PreviousTagSize
  const std::string path = "/tmp/ostrandel_hole." + std::to_string(getpid()) + ".flv";
  constexpr std::uint64_t hole = std::uint64_t{2} << 30;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(whole.data()), first);
  }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(first + hole)), 0);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(whole.data() + first),
              static_cast<std::streamsize>(whole.size() - first));
  }
  const command_result r = run_with_module({"check", path});
  EXPECT_NE(r.out.find(path + ": error damage at 9: " + std::to_string(hole) +
                       " bytes that are no tag record, searched past; playback searches 16 MiB "
                       "past damage and stops here"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("no_audio"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("length 60.0"), std::string::npos) << r.out;
  std::remove(path.c_str());

  // The hole at the end, after the recording: nothing more is found.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(whole.data()),
              static_cast<std::streamsize>(whole.size()));
  }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(whole.size() + (40u << 20))), 0);
  const command_result end = run_with_module({"check", path});
  EXPECT_NE(end.out.find("to the end of the file, without finding a record (playback searches "
                         "16 MiB)"),
            std::string::npos)
      << end.out;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ostrandel::testing
