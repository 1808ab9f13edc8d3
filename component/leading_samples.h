#pragma once

#include <cstdint>

#include "demux/heap.h"
#include "host/sample_block.h"

namespace ostrandel {

// Drops samples from the start of decoded blocks (Opus's pre-skip). The block's interface
// promises nothing of its contents across set_format, so what stays is copied out and back
// through a buffer of its own, which only grows.
class leading_samples {
 public:
  // Drops up to `frames` samples per channel from the start of `block`; returns how many it
  // dropped. Raises std::bad_alloc when the buffer cannot grow.
  std::uint32_t drop(sample_block& block, std::uint32_t frames);

 private:
  heap_ptr<float> buffer_;
  std::uint32_t capacity_ = 0;  // floats
};

}  // namespace ostrandel
