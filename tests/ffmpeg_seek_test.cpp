// Seeking in a real file, made by ffmpeg, against the audio packet times ffprobe reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "demux/audio_packet.h"
#include "demux/heap.h"
#include "demux/seek.h"
#include "demux/tag_reader.h"
#include "player/crc32.h"
#include "tests/support/demuxer_fixture.h"
#include "tests/support/disk_file.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// The packet to land on for `target_ms`, from times that never go backwards: the later of the
// two around the target when equally near; the first packet when all lie after the target.
std::size_t nearest_packet(const std::vector<reference_packet>& packets, std::uint32_t target_ms) {
  std::size_t after = 0;
  while (after < packets.size() && packets[after].pts_ms <= target_ms)
    ++after;
  if (after == 0) return 0;
  if (after == packets.size()) return after - 1;
  const std::uint32_t to_after = packets[after].pts_ms - target_ms;
  const std::uint32_t to_before = target_ms - packets[after - 1].pts_ms;
  return to_after <= to_before ? after : after - 1;
}

TEST(ffmpeg_seek, mp3_with_video_lands_on_the_packet_nearest_each_target) {
  const std::string path = make_with_ffmpeg(
      "seek_mp3_video.flv",
      "-f lavfi -i sine=frequency=440:duration=12 -f lavfi -i testsrc=size=320x240:rate=25:"
      "duration=12 -c:v flv1 -b:v 1M -c:a libmp3lame -ar 44100 -ac 2 -b:a 128k");
  const auto reference = ffprobe_audio_packets(path);
  const std::size_t n = reference.size();
  ASSERT_GT(n, 400u);

  flv_demuxer d;
  abort_callback_none abort;
  d.reader.attach(disk_file::open(path).get());
  const std::uint64_t size = d.reader.source().file_size(abort);
  ASSERT_GT(size, std::uint64_t{2} << 18);  // index slots to fill beyond the first
  ASSERT_TRUE(place_after_header(d, sound_format_mp3, abort));
  const auto slots = static_cast<std::uint32_t>((size >> 18) + 2);
  d.index.allocate_slots(slots);

  // Around chosen packets, far ones first so that later seeks find the index filled: on a
  // packet, just after it, the middle to the next one (a tie when the gap is even), just past
  // the middle and just before the next packet.
  std::vector<std::uint32_t> targets;
  bool tie_seen = false;
  for (std::size_t i : {n / 2, n - 2, n / 3, std::size_t{0}, std::size_t{1}, 2 * n / 3, n / 2 + 1,
                        std::size_t{17}, n - 3, std::size_t{5}}) {
    const std::uint32_t at = reference[i].pts_ms, next = reference[i + 1].pts_ms;
    const std::uint32_t middle = at + (next - at) / 2;
    tie_seen = tie_seen || (next - at) % 2 == 0;
    targets.insert(targets.end(), {at, at + 1, middle, middle + 1, next - 1});
  }
  ASSERT_TRUE(tie_seen);
  targets.push_back(reference[n - 1].pts_ms + 5000);

  for (std::uint32_t target_ms : targets) {
    const std::size_t expected = nearest_packet(reference, target_ms);
    SCOPED_TRACE(::testing::Message() << "target " << target_ms << " ms, packet " << expected
                                      << " at " << reference[expected].pts_ms << " ms");
    // Half a millisecond in, so that the truncation to whole milliseconds gives target_ms.
    seek_demuxer(d, (target_ms + 0.5) / 1000.0, abort);
    EXPECT_EQ(d.reader.position(), d.reader.next_tag_at());
    const std::uint8_t* data;
    std::uint32_t packet_size;
    ASSERT_TRUE(next_audio_packet(d, data, packet_size, abort));
    EXPECT_EQ(packet_size, reference[expected].size);
    EXPECT_EQ(crc32(data, packet_size), reference[expected].crc);
    if (expected + 1 < n) {
      ASSERT_TRUE(next_audio_packet(d, data, packet_size, abort));
      EXPECT_EQ(crc32(data, packet_size), reference[expected + 1].crc);
    }
  }

  // Before the start: where 0 lands.
  seek_demuxer(d, -2.5, abort);
  const std::uint8_t* data;
  std::uint32_t packet_size;
  ASSERT_TRUE(next_audio_packet(d, data, packet_size, abort));
  EXPECT_EQ(crc32(data, packet_size), reference[nearest_packet(reference, 0)].crc);

  // The seek past the end walked the whole file: the index is filled up to the stretch of the
  // last audio tag, which is the last stretch or the one before it (the spare slot stays empty).
  std::uint32_t filled = 0;
  while (filled < slots && d.index[filled].position != 0)
    ++filled;
  EXPECT_GE(filled, slots - 2);
  EXPECT_LE(filled, slots - 1);
}

}  // namespace
}  // namespace ostrandel::testing
