// `ostrandel packets` against ffprobe's list of the audio stream's packets.
#include <gtest/gtest.h>

#include <algorithm>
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

// With --pre-roll, first the payloads a seek feeds before the landing tag's, each marked: the
// packets right before the landing, as many as the codec needs before the one that holds the
// target (measured exactly in the player's tests) and that one when the landing lies after it;
// for PCM and G.711 every packet from the stream's first.
TEST_P(packets_media, with_pre_roll_the_payloads_before_the_landing_come_first_marked) {
  const media& m = GetParam();
  const std::string path = make_media(m);
  const auto reference = ffprobe_audio_packets(path);
  for (const std::uint32_t ms : {1500u, 2250u, 2260u}) {
    SCOPED_TRACE(::testing::Message() << ms << " ms");
    const std::size_t landing = nearest_packet(reference, ms);
    std::size_t holding = 0;
    while (holding + 1 < reference.size() && reference[holding + 1].pts_ms <= ms)
      ++holding;
    const std::size_t after_target = landing > holding ? 1 : 0;
    const std::vector<std::string> lines =
        packets_lines(path, {"--seek", std::to_string(ms / 1000.0), "--pre-roll"});
    std::size_t marked = 0;
    while (marked < lines.size() && lines[marked].ends_with(" pre-roll"))
      ++marked;
    ASSERT_LE(marked, landing);
    std::vector<std::string> expected = expected_lines(reference, landing - marked);
    for (std::size_t i = 0; i < marked; ++i)
      expected[i] += " pre-roll";
    EXPECT_EQ(lines, expected);
    if (m.codec == "AAC" || m.codec == "Nellymoser") {
      EXPECT_EQ(marked, 1 + after_target);
    } else if (m.codec == "Speex") {
      // 140 packets, or back to the stream's first.
      EXPECT_EQ(marked, std::min<std::size_t>(140, holding) + after_target);
    } else if (m.codec == "PCM" || m.name == "alaw" || m.name == "mulaw") {
      // Packets of any size, near the start: replayed from the stream's first payload.
      EXPECT_EQ(marked, landing);
    } else if (m.codec != "MP3") {
      // SWF ADPCM: from the target's tag.
      EXPECT_EQ(marked, after_target);
    } else {
      // The frame before the target's (MPEG 1), the two before it (MPEG 2), and where their
      // main data begins.
      EXPECT_GE(marked, (m.name.find("22k") != std::string::npos ? 2 : 1) + after_target);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(files, packets_media, ::testing::ValuesIn(played_media()), media_name());
INSTANTIATE_TEST_SUITE_P(legacy, packets_media, ::testing::ValuesIn(legacy_media()), media_name());

}  // namespace
}  // namespace ostrandel::testing
