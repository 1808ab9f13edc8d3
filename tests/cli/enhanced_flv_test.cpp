// A legacy AAC track with an Enhanced FLV side track beside it, as ffmpeg 8 and OBS write extra
// tracks: the command plays the legacy track alone, as ffmpeg plays the legacy-only file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/cli/reference.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Each AAC tag of `side` as a one-track multitrack tag of track 1, placed after (or before) the
// legacy audio tag of the same index.
std::string with_side_track(const std::string& legacy, const std::string& side, bool side_first) {
  const flv_parts l = split_flv(read_file(legacy)), s = split_flv(read_file(side));
  std::vector<flv_record> side_tags;
  for (const auto& r : s.records)
    if (r.type == 8 && r.data.size() > 2)
      side_tags.push_back({0, 8, r.timestamp,
                           bytes{0x95, static_cast<std::uint8_t>(r.data[1] == 0 ? 0 : 1)} +
                               text("mp4a") + bytes{1} + bytes(r.data.begin() + 2, r.data.end())});
  std::vector<flv_record> out;
  std::size_t next_side = 0;
  for (const auto& r : l.records) {
    const bool audio = r.type == 8 && next_side < side_tags.size();
    if (audio && side_first) out.push_back(side_tags[next_side]);
    out.push_back(r);
    if (audio && !side_first) out.push_back(side_tags[next_side]);
    if (audio) ++next_side;
  }
  const std::string path =
      generated_path(std::string("side_track_") + (side_first ? "first" : "after") + "." +
                     std::to_string(getpid()) + ".flv");
  const bytes file = join_flv(l.header, out);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

TEST(enhanced_flv, a_side_track_is_passed_over_and_the_legacy_track_plays_as_ffmpeg_plays_it) {
  const std::string legacy = make_media(played("aac_lc_video"));
  const std::string side = make_media(played("aac_lc_mono_22k"));
  const std::vector<float> reference = ffmpeg_f32(legacy);
  const command_result legacy_packets = run_with_module({"packets", legacy});
  ASSERT_EQ(legacy_packets.status, 0);
  for (bool side_first : {false, true}) {
    SCOPED_TRACE(side_first ? "side track first" : "legacy first");
    const std::string mixed = with_side_track(legacy, side, side_first);
    const command_result packets = run_with_module({"packets", mixed});
    EXPECT_EQ(packets.status, 0) << packets.err;
    EXPECT_EQ(lines_of(packets.out), lines_of(legacy_packets.out));

    const std::string wav = mixed + ".wav";
    const command_result decoded = run_with_module({"decode", mixed, "-o", wav});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const wav_contents ours = read_wav(wav);
    EXPECT_TRUE(ours.samples == reference)
        << ours.samples.size() << " samples, ffmpeg " << reference.size();
    std::remove(wav.c_str());
    std::remove(mixed.c_str());
  }
}

}  // namespace
}  // namespace ostrandel::testing
