#pragma once

#include <cstdint>
#include <vector>

#include "host/sample_block.h"

namespace ostrandel {

// The player's block of decoded audio: interleaved 32-bit float.
class audio_block final : public sample_block {
 public:
  std::uint32_t sample_count() const noexcept override { return count_; }
  std::uint32_t block_rate() const noexcept override { return rate_; }
  std::uint32_t channel_count() const noexcept override { return channels_; }
  const float* samples() const noexcept override { return data_.data(); }
  float* set_format(std::uint32_t count, std::uint32_t rate, std::uint32_t channels) override;

  // Keeps the first `count` samples per channel.
  void truncate(std::uint32_t count) noexcept;

 private:
  std::vector<float> data_;
  std::uint32_t count_ = 0;
  std::uint32_t rate_ = 0;
  std::uint32_t channels_ = 0;
};

}  // namespace ostrandel
