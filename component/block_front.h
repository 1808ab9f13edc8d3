#pragma once

#include <cstdint>

#include "host/sample_block.h"

namespace ostrandel {

// Drops the first `count` samples of `block`, keeping its format. Raises std::bad_alloc when
// the copy cannot be made.
void drop_front(sample_block& block, std::uint32_t count);

// Makes the first `count` samples of `block` silent, keeping its length and format. Raises
// std::bad_alloc when the copy cannot be made.
void silence_front(sample_block& block, std::uint32_t count);

}  // namespace ostrandel
