#pragma once

#include <cstdint>
#include <vector>

#include "host/sample_block.h"

namespace ostrandel::testing {

// A sample block in memory, as the player lends one to a decoder for each call.
class memory_sample_block final : public sample_block {
 public:
  std::uint32_t sample_count() const noexcept override { return count_; }
  std::uint32_t block_rate() const noexcept override { return rate_; }
  std::uint32_t channel_count() const noexcept override { return channels_; }
  const float* samples() const noexcept override { return buffer_.data(); }
  float* set_format(std::uint32_t count, std::uint32_t rate, std::uint32_t channels) override {
    count_ = count;
    rate_ = rate;
    channels_ = channels;
    buffer_.resize(std::size_t{count} * channels);
    return buffer_.data();
  }

 private:
  std::uint32_t count_ = 0, rate_ = 0, channels_ = 1;
  std::vector<float> buffer_;
};

}  // namespace ostrandel::testing
