/*
 * Reads a file through one buffer and keeps the reader's position apart from the system's file
 * offset. Seeking and skipping only change the reader's position; the system offset is brought
 * into line just before a read needs it. Sequential small reads enlarge the read-ahead, while
 * large ones bypass the buffer.
 */
#include "player/local_file.h"

#include <algorithm>
#include <cstring>

namespace ostrandel {

service_ptr<local_file> local_file::open(const char* native_path, std::uint32_t buffer_size) {
  const os_file_handle handle = os_file_open(native_path);
  try {
    const std::uint64_t size = os_file_stat(handle).size;
    // A size of 0 is raised to 1. If allocation throws, the handle is closed below.
    return service_ptr<local_file>(new local_file(handle, std::max(buffer_size, 1u), size));
  } catch (...) {
    os_file_close(handle);
    throw;
  }
}

local_file::local_file(os_file_handle handle, std::uint32_t buffer_size, std::uint64_t size)
    : handle_(handle),
      buffer_(new std::uint8_t[buffer_size]),
      buffer_size_(buffer_size),
      read_ahead_(std::min(buffer_size, least_read_ahead)),
      known_size_(size) {}

local_file::~local_file() {
  os_file_close(handle_);
}

// Must run before each system read; it costs no system call when the offsets already agree.
void local_file::sync_offset() {
  const std::uint64_t here = position();
  if (os_offset_ == here) return;
  ++calls_.seeks;
  os_file_seek(handle_, here);
  os_offset_ = here;
}

void local_file::move_to(std::uint64_t offset) noexcept {
  buffer_start_ = offset;
  buffer_fill_ = 0;
  buffer_pos_ = 0;
}

std::uint32_t local_file::read(void* buffer, std::uint32_t count, abort_callback& abort) {
  abort.check();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    if (buffer_pos_ < buffer_fill_) {
      const std::uint32_t n = std::min(buffer_fill_ - buffer_pos_, count - done);
      std::memcpy(out + done, buffer_.get() + buffer_pos_, n);
      buffer_pos_ += n;
      done += n;
      continue;
    }
    sync_offset();
    const std::uint32_t wanted = count - done;
    if (wanted >= buffer_size_) {
      // Too big for the buffer: straight into the caller's memory.
      ++calls_.reads;
      const std::uint32_t got = os_file_read(handle_, out + done, wanted);
      os_offset_ += got;
      calls_.bytes += got;
      filled_to_ = os_offset_;
      move_to(position() + got);
      done += got;
      break;
    }
    ++calls_.reads;
    const std::uint64_t here = position();
    // Small reads going on where the last system read ended: more read ahead for them. Anywhere
    // else: a little first. A read as big as the read-ahead asks for itself alone.
    if (here != filled_to_)
      read_ahead_ = std::min(buffer_size_, least_read_ahead);
    else if (wanted < read_ahead_)
      read_ahead_ = std::min(buffer_size_, read_ahead_ * 2);
    // Fits the buffer: `wanted` is below buffer_size_ here and read_ahead_ is capped at it.
    const std::uint32_t got = os_file_read(handle_, buffer_.get(), std::max(read_ahead_, wanted));
    os_offset_ += got;
    calls_.bytes += got;
    filled_to_ = os_offset_;
    buffer_start_ = here;
    buffer_fill_ = got;
    buffer_pos_ = 0;
    // End of file: the count returned is then smaller than the one asked for.
    if (got == 0) break;
  }
  return done;
}

std::uint64_t local_file::skip(std::uint64_t count, abort_callback& abort) {
  abort.check();
  if (count <= buffer_fill_ - buffer_pos_) {
    buffer_pos_ += static_cast<std::uint32_t>(count);
    return count;
  }
  // Capping by `room` keeps the sum from wrapping past 64 bits.
  const std::uint64_t here = position();
  const std::uint64_t room = UINT64_MAX - here;
  std::uint64_t target = here + std::min(count, room);
  // The file may have grown since its size was last read, so it is asked again before the skip is
  // cut short.
  if (target > known_size_) known_size_ = os_file_stat(handle_).size;
  // Stops at the end but does not go backwards: from 900 in a file of 1000 bytes, skipping 200
  // returns 100; from 1200 it returns 0.
  target = std::min(target, std::max(known_size_, here));
  move_to(target);
  return target - here;
}

std::uint64_t local_file::file_size(abort_callback& abort) {
  abort.check();
  known_size_ = os_file_stat(handle_).size;
  return known_size_;
}

void local_file::seek(std::uint64_t offset, abort_callback& abort) {
  abort.check();
  // The buffer's end counts as inside: with 500 bytes buffered from 1000, seeking to 1500 keeps
  // the buffer and 1501 drops it.
  if (offset >= buffer_start_ && offset - buffer_start_ <= buffer_fill_)
    buffer_pos_ = static_cast<std::uint32_t>(offset - buffer_start_);
  else
    move_to(offset);
}

std::uint64_t local_file::modified_time(abort_callback& abort) {
  abort.check();
  return os_file_stat(handle_).modified;
}

}  // namespace ostrandel
