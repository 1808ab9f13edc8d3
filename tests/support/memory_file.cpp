/*
 * Serves a byte vector through the host's file interface, with failures injected by call number.
 * Reads, skips and seeks share one offset and throw before moving it, so a failed call leaves the
 * position as it was.
 */
#include "tests/support/memory_file.h"

#include <algorithm>
#include <cstring>

namespace ostrandel::testing {

service_ptr<memory_file> memory_file::make(std::vector<std::uint8_t> bytes) {
  return service_ptr<memory_file>(new memory_file(std::move(bytes)));
}

// Members are initialised in declaration order, and claimed_size is declared before bytes_, so the
// size is taken before the vector is moved from.
memory_file::memory_file(std::vector<std::uint8_t> bytes)
    : claimed_size(bytes.size()), bytes_(std::move(bytes)) {}

std::uint32_t memory_file::read(void* buffer, std::uint32_t count, abort_callback& abort) {
  abort.check();
  if (++reads == throw_on_read) throw exception_io(injected_failure);
  // seek accepts offsets past the end, so the subtraction is guarded: with 10 bytes and offset 12,
  // left is 0 instead of a huge wrapped number.
  const std::uint64_t left = offset_ < bytes_.size() ? bytes_.size() - offset_ : 0;
  auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
  if (read_limit != 0) n = std::min(n, read_limit);
  if (n) std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += n;
  bytes_read += n;
  return n;
}

std::uint64_t memory_file::skip(std::uint64_t count, abort_callback& abort) {
  abort.check();
  if (++skips == throw_on_skip) throw exception_io(injected_failure);
  const std::uint64_t left = offset_ < bytes_.size() ? bytes_.size() - offset_ : 0;
  const std::uint64_t n = std::min(count, left);
  offset_ += n;
  bytes_skipped += n;
  return n;
}

std::uint64_t memory_file::file_size(abort_callback&) {
  return size_known ? claimed_size : file_size_unknown;
}

void memory_file::seek(std::uint64_t offset, abort_callback& abort) {
  abort.check();
  // A refused seek is not counted, so throw_on_seek numbers only seeks made while seekable is
  // true.
  if (!seekable) throw exception_io_object_not_seekable();
  if (++seeks == throw_on_seek) throw exception_io(injected_failure);
  offset_ = offset;
}

void memory_file::rewind(abort_callback&) {
  ++rewinds;
  offset_ = 0;
}

}  // namespace ostrandel::testing
