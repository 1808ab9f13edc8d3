#include "component/damage_restart.h"

#include "component/block_front.h"

namespace ostrandel {
namespace {

// What one MPEG audio layer III frame says of its reservoir.
struct layer3_frame {
  bool valid = false;
  std::uint32_t length = 0;  // bytes, header included
  std::uint32_t samples = 0;
  std::uint32_t main_data_begin = 0;
  std::uint32_t main_data_bytes = 0;
};

// Kilobits per second by bitrate index: MPEG 1, then MPEG 2 and 2.5.
constexpr std::uint16_t bitrates[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
constexpr std::uint32_t rates[3] = {44100, 48000, 32000};

layer3_frame frame_at(const std::uint8_t* b, std::uint32_t have) {
  layer3_frame f;
  if (have < 6 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return f;
  const std::uint32_t version = (b[1] >> 3) & 3u;  // 0: 2.5, 2: 2, 3: 1
  const std::uint32_t layer = (b[1] >> 1) & 3u;    // 1: layer III
  const std::uint32_t bitrate_index = b[2] >> 4, rate_index = (b[2] >> 2) & 3u;
  if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
    return f;
  const bool lsf = version != 3;
  const std::uint32_t rate = rates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const std::uint32_t kbps = bitrates[lsf ? 1 : 0][bitrate_index];
  const bool crc = (b[1] & 1u) == 0, mono = (b[3] >> 6) == 3;
  const std::uint32_t side_info = lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
  const std::uint32_t overhead = 4 + (crc ? 2 : 0) + side_info;
  const std::uint8_t* side = b + 4 + (crc ? 2 : 0);
  if (have < 4 + (crc ? 2u : 0u) + 2) return f;
  f.valid = true;
  f.samples = lsf ? 576 : 1152;
  f.length = (lsf ? 72000 : 144000) * kbps / rate + ((b[2] >> 1) & 1u);
  f.main_data_begin = lsf ? side[0] : (std::uint32_t{side[0]} << 1 | side[1] >> 7);
  const std::uint32_t length = f.length < have ? f.length : have;
  f.main_data_bytes = length > overhead ? length - overhead : 0;
  return f;
}

}  // namespace

void damage_restart::shape(const codec_setup& setup, const std::uint8_t* payload,
                           std::uint32_t size, sample_block& out) {
  // The first payload after the restart says whether its frames keep a reservoir.
  if (setup.family != codec_family::mp3) active_ = false;
  const std::uint32_t decoded = out.sample_count();
  if (const std::uint32_t quiet = unplayed(payload, size, decoded)) silence_front(out, quiet);
  if (decoded != 0) decoded_ = true;
}

void damage_restart::start() noexcept {
  active_ = true;
  skipped_any_ = false;
  reservoir_ = 0;
}

std::uint32_t damage_restart::unplayed(const std::uint8_t* payload, std::uint32_t size,
                                       std::uint32_t decoded) noexcept {
  if (!active_) return 0;
  std::uint32_t samples = 0;
  for (std::uint32_t at = 0; active_ && at < size;) {
    const layer3_frame f = frame_at(payload + at, size - at);
    if (!f.valid || f.length == 0) break;
    if (f.main_data_begin <= reservoir_) {
      // This frame finds all its main data. Its first granule still overlaps the last one of a
      // frame decoded without its own, which the synthesis filter bank carries too: once it
      // is decoded, decoding goes on as on clean data.
      active_ = false;
      if (!skipped_any_) break;
    }
    skipped_any_ = true;
    samples += f.samples;
    reservoir_ += f.main_data_bytes;
    at += f.length;
  }
  return samples < decoded ? samples : decoded;
}

}  // namespace ostrandel
