#include "component/damage_restart.h"

#include "component/block_front.h"
#include "component/mpeg_frame.h"

namespace ostrandel {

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
    const mpeg_frame f = mpeg_frame_at(payload + at, size - at);
    if (!f.valid || !f.layer3) break;
    if (f.main_data_begin <= reservoir_) {
      // This frame finds all its main data. Its first granule still overlaps the last one of a
      // frame decoded without its own, which the synthesis filter bank carries too: once it
      // is decoded, decoding goes on as on clean data.
      active_ = false;
      if (!skipped_any_) break;
    }
    skipped_any_ = true;
    samples += f.samples;
    const std::uint32_t length = f.length < size - at ? f.length : size - at;
    reservoir_ += length > f.overhead ? length - f.overhead : 0;
    at += f.length;
  }
  return samples < decoded ? samples : decoded;
}

}  // namespace ostrandel
