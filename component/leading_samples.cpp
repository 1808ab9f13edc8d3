/*
 * Shortens a block in place, saving the samples that stay before set_format is called and writing
 * them to the pointer it returns.
 */
#include "component/leading_samples.h"

#include <cstring>
#include <new>

namespace ostrandel {

std::uint32_t leading_samples::drop(sample_block& block, std::uint32_t frames) {
  const std::uint32_t count = block.sample_count();
  const std::uint32_t rate = block.block_rate(), channels = block.channel_count();
  if (frames == 0 || count == 0) return 0;
  // May return less than was asked, so a caller can take the rest from the next block.
  if (frames >= count) {
    block.set_format(0, rate, channels);
    return count;
  }
  // Counted in floats across channels: dropping 312 of 1024 stereo frames keeps 712 * 2 = 1424.
  const std::size_t kept = std::size_t{count - frames} * channels;
  if (kept > capacity_) {
    buffer_.reset();
    // Zeroed with the buffer, so a failed allocation leaves the two in agreement.
    capacity_ = 0;
    auto* floats = static_cast<float*>(heap::allocate(kept * sizeof(float)));
    if (!floats) throw std::bad_alloc();
    buffer_.reset(floats);
    capacity_ = static_cast<std::uint32_t>(kept);
  }
  std::memcpy(buffer_.get(), block.samples() + std::size_t{frames} * channels,
              kept * sizeof(float));
  float* out = block.set_format(count - frames, rate, channels);
  std::memcpy(out, buffer_.get(), kept * sizeof(float));
  return frames;
}

}  // namespace ostrandel
