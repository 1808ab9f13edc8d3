#pragma once

#include <cstdint>

namespace ostrandel {

// A block of decoded audio, lent for one call: interleaved 32-bit float samples.
class sample_block {
 public:
  // Samples per channel.
  virtual std::uint32_t sample_count() const noexcept = 0;
  virtual std::uint32_t block_rate() const noexcept = 0;
  virtual std::uint32_t channel_count() const noexcept = 0;
  virtual const float* samples() const noexcept = 0;
  // Room for `count` samples per channel; the decoder fills it and the block keeps it.
  virtual float* set_format(std::uint32_t count, std::uint32_t rate, std::uint32_t channels) = 0;

 protected:
  ~sample_block() = default;
};

}  // namespace ostrandel
