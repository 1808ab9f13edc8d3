// `ostrandel packets` against ffprobe's list of the audio stream's packets.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/cli/reference.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

std::vector<std::string> expected_lines(const std::vector<reference_packet>& packets,
                                        std::size_t from = 0) {
  std::vector<std::string> lines;
  for (std::size_t i = from; i < packets.size(); ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%" PRIu32 " %08" PRIx32, packets[i].size, packets[i].crc);
    lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string> packets_lines(const std::string& path,
                                       const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {"packets", path};
  args.insert(args.end(), options.begin(), options.end());
  const command_result r = run_with_module(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return lines_of(r.out);
}

class packets_media : public ::testing::TestWithParam<media> {};

TEST_P(packets_media, match_ffprobe_packet_for_packet) {
  const std::string path = make_media(GetParam());
  const auto reference = ffprobe_audio_packets(path);
  ASSERT_GT(reference.size(), 8u);  // ADPCM codes 4096 samples a packet
  EXPECT_EQ(packets_lines(path), expected_lines(reference));
}

// From the audio tag nearest the time on (ties to the later tag), to the end.
TEST_P(packets_media, after_a_seek_are_the_tail_from_the_nearest_tag) {
  const std::string path = make_media(GetParam());
  const auto reference = ffprobe_audio_packets(path);
  for (const std::uint32_t ms : {1500u, 2250u}) {
    EXPECT_EQ(packets_lines(path, {"--seek", std::to_string(ms / 1000.0)}),
              expected_lines(reference, nearest_packet(reference, ms)))
        << ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(files, packets_media, ::testing::ValuesIn(played_media()), media_name());
INSTANTIATE_TEST_SUITE_P(legacy, packets_media, ::testing::ValuesIn(legacy_media()), media_name());

}  // namespace
}  // namespace ostrandel::testing
