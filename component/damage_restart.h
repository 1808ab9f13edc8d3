#pragma once

#include <cstdint>

#include "demux/codec_setup.h"
#include "host/sample_block.h"

namespace ostrandel {

// What decoding starts clean after damage makes of its output, so that it stays as the codec
// gives it on clean data: an MP3 frame whose main data begins in frames before the damage (its
// bit reservoir) is decoded for the frames after it, and silent, as is the frame after it,
// which overlaps it. Other codecs start as at the stream's start.
class damage_restart {
 public:
  // The decoder was reset where the reader passed damage: the payloads from the next on.
  void start() noexcept;
  // Playback starts anew (the start): nothing decoded before, nothing to keep silent.
  void forget() noexcept { active_ = false, decoded_ = false; }
  // Whether a payload gave samples since forget().
  bool decoded_any() const noexcept { return decoded_; }
  // Applies the above to `out`, the output of the payload `payload` of `setup`.
  void shape(const codec_setup& setup, const std::uint8_t* payload, std::uint32_t size,
             sample_block& out);

 private:
  std::uint32_t unplayed(const std::uint8_t* payload, std::uint32_t size,
                         std::uint32_t decoded) noexcept;

  bool active_ = false;
  bool decoded_ = false;
  bool skipped_any_ = false;
  // Main data the frames since the restart brought, which later frames may reach back into.
  std::uint32_t reservoir_ = 0;
};

}  // namespace ostrandel
