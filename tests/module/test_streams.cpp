/*
 * Serves and skips bytes from one shared offset, clamping each request to what is left.
 */
#include "tests/module/test_streams.h"

#include <algorithm>
#include <cstring>

namespace ostrandel::testing {

std::uint32_t byte_stream::read(void* buffer, std::uint32_t count, abort_callback&) {
  const std::uint64_t left = bytes_.size() - offset_;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::uint64_t byte_stream::skip(std::uint64_t count, abort_callback&) {
  const std::uint64_t n = std::min<std::uint64_t>(count, bytes_.size() - offset_);
  offset_ += n;
  return n;
}

}  // namespace ostrandel::testing
