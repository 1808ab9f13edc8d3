#include "component/block_front.h"

#include <cstring>
#include <new>

#include "demux/heap.h"

namespace ostrandel {
namespace {

// What follows the first `count` samples of `block`, moved to its front (dropped) or left where
// it is behind silence (kept): the block's own buffer is replaced when its format is set again.
void replace_front(sample_block& block, std::uint32_t count, bool keep_length) {
  const std::uint32_t total = block.sample_count(), rate = block.block_rate();
  const std::uint32_t channels = block.channel_count();
  if (count > total) count = total;
  const std::size_t kept = std::size_t{total - count} * channels;
  heap_ptr<float> copy;
  if (kept) {
    copy.reset(static_cast<float*>(heap::allocate(kept * sizeof(float))));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy.get(), block.samples() + std::size_t{count} * channels, kept * sizeof(float));
  }
  float* out = block.set_format(keep_length ? total : total - count, rate, channels);
  if (keep_length) {
    std::memset(out, 0, std::size_t{count} * channels * sizeof(float));
    out += std::size_t{count} * channels;
  }
  if (kept) std::memcpy(out, copy.get(), kept * sizeof(float));
}

}  // namespace

void drop_front(sample_block& block, std::uint32_t count) {
  if (count) replace_front(block, count, false);
}

void silence_front(sample_block& block, std::uint32_t count) {
  replace_front(block, count, true);
}

}  // namespace ostrandel
