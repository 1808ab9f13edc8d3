// The payloads of a real file, made by ffmpeg, against what ffprobe reports for it.
#include <gtest/gtest.h>

#include "demux/audio_packet.h"
#include "demux/tag_reader.h"
#include "player/crc32.h"
#include "tests/support/demuxer_fixture.h"
#include "tests/support/disk_file.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Walks the audio payloads of an FLV file that also holds video and compares each one's size and
// CRC-32, in order, with ffprobe's packet list. The reader must be attached and placed after the
// header before the first packet is asked for.
TEST(ffmpeg_packets, mp3_with_video_payloads_match_ffprobe) {
  const std::string path = make_with_ffmpeg(
      "packets_mp3_video.flv",
      "-f lavfi -i sine=frequency=440:duration=3 -f lavfi -i testsrc=size=64x48:rate=15:duration=3"
      " -c:v flv1 -c:a libmp3lame -ar 44100 -ac 2 -b:a 128k");
  const auto reference = ffprobe_audio_packets(path);
  ASSERT_GT(reference.size(), 100u);

  flv_demuxer d;
  abort_callback_none abort;
  d.reader.attach(disk_file::open(path).get());
  ASSERT_TRUE(place_after_header(d, sound_format_mp3, abort));

  const std::uint8_t* data;
  std::uint32_t size;
  std::size_t i = 0;
  for (; next_audio_packet(d, data, size, abort); ++i) {
    // Stops on a surplus packet before reference[i] would read past the end.
    ASSERT_LT(i, reference.size());
    EXPECT_EQ(size, reference[i].size) << "packet " << i;
    EXPECT_EQ(crc32(data, size), reference[i].crc) << "packet " << i;
  }
  // Catches a walk that ended early, which the loop's checks cannot see.
  EXPECT_EQ(i, reference.size());
  EXPECT_EQ(d.reader.position(), d.reader.source().file_size(abort));
}

}  // namespace
}  // namespace ostrandel::testing
