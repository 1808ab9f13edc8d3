/*
 * Reads from the first bytes of an MPEG audio frame whether the decoders take it and, in layer
 * III, its length and where its main data begins; a refused frame returns with valid still false.
 */
#include "component/mpeg_frame.h"

#include "demux/flv_format.h"

namespace ostrandel {
namespace {

// Layer III kilobits per second by bitrate index: MPEG 1, then MPEG 2 and 2.5.
constexpr std::uint16_t layer3_kbps[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};

}  // namespace

mpeg_frame mpeg_frame_at(const std::uint8_t* b, std::uint32_t have) {
  mpeg_frame f;
  if (have < 4) return f;
  const mpeg_audio_header header = parse_mpeg_audio_header({b[0], b[1], b[2]});
  const std::uint32_t bitrate_index = b[2] >> 4;
  if (!header.valid || bitrate_index == 0) return f;
  f.samples = header.samples_per_frame;
  if (((b[1] >> 1) & 3u) != 1) {  // layers I and II keep no reservoir
    f.valid = true;
    return f;
  }
  const bool crc = (b[1] & 1u) == 0, mono = (b[3] >> 6) == 3;
  const std::uint32_t side_at = 4 + (crc ? 2 : 0);
  if (have < side_at + 2) return f;
  f.valid = true;
  f.layer3 = true;
  f.lsf = ((b[1] >> 3) & 3u) != 3;
  // The division drops the fraction before the padding bit adds its byte: MPEG 1 at 128 kb/s and
  // 44100 Hz gives 144000 * 128 / 44100 = 417, or 418 padded.
  f.length = (f.lsf ? 72000 : 144000) * std::uint32_t{layer3_kbps[f.lsf ? 1 : 0][bitrate_index]} /
                 header.rate +
             ((b[2] >> 1) & 1u);
  f.overhead = side_at + (f.lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
  const std::uint8_t* side = b + side_at;
  // Nine bits in MPEG 1, the lowest from the second byte's top bit: 0x80 0x80 gives 257.
  f.main_data_begin = f.lsf ? side[0] : (std::uint32_t{side[0]} << 1 | side[1] >> 7);
  return f;
}

}  // namespace ostrandel
