/*
 * Sizes the sample buffer for a format, and shortens the count without touching the stored
 * samples.
 */
#include "player/audio_block.h"

#include <new>

namespace ostrandel {

float* audio_block::set_format(std::uint32_t count, std::uint32_t rate, std::uint32_t channels) {
  const std::uint64_t total = std::uint64_t{count} * channels;
  if (total > data_.max_size()) throw std::bad_alloc();
  data_.resize(static_cast<std::size_t>(total));
  // Set only after the resize, so a throw leaves the old format described.
  count_ = count;
  rate_ = rate;
  channels_ = channels;
  return data_.data();
}

void audio_block::truncate(std::uint32_t count) noexcept {
  if (count < count_) count_ = count;
}

}  // namespace ostrandel
