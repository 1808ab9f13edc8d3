#pragma once

#include <cstdint>
#include <memory>

#include "host/counted.h"
#include "host/file.h"
#include "player/os_file.h"

namespace ostrandel {

// How often a local file went to the operating system; lets tests see what is served from
// memory.
struct local_file_calls {
  std::uint64_t reads = 0;
  std::uint64_t seeks = 0;
  std::uint64_t bytes = 0;  // what the reads delivered
};

// A regular file on a local disk, read through a read-ahead buffer: small reads are copies
// from memory, a skip inside the buffer costs nothing, and a longer one becomes a single seek
// made when the next read needs it. The read-ahead adapts: the first read after a skip or seek
// past the buffer asks the system for little (a walk over tag headers skips big payloads), and
// each small read that goes on where the last system read ended asks for twice as much, up to
// the buffer's size (playback keeps its large sequential reads).
class local_file final : public counted<local_file, file> {
 public:
  static constexpr std::uint32_t default_buffer_size = 64 * 1024;
  static constexpr std::uint32_t least_read_ahead = 1024;

  // Raises exception_io when the path cannot be opened.
  static service_ptr<local_file> open(const char* native_path,
                                      std::uint32_t buffer_size = default_buffer_size);
  ~local_file();

  std::uint32_t read(void* buffer, std::uint32_t count, abort_callback& abort) override;
  std::uint64_t skip(std::uint64_t count, abort_callback& abort) override;
  std::uint64_t file_size(abort_callback& abort) override;
  void seek(std::uint64_t offset, abort_callback& abort) override;
  bool is_seekable() override { return true; }
  void rewind(abort_callback& abort) override { seek(0, abort); }
  std::uint64_t modified_time(abort_callback& abort) override;
  void idle(abort_callback&) override {}

  std::uint64_t position() const noexcept { return buffer_start_ + buffer_pos_; }
  const local_file_calls& calls() const noexcept { return calls_; }

 private:
  local_file(os_file_handle handle, std::uint32_t buffer_size, std::uint64_t size);
  // Makes the operating system's offset the reading position.
  void sync_offset();
  // Empties the buffer so that reading goes on at `offset`.
  void move_to(std::uint64_t offset) noexcept;

  os_file_handle handle_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t buffer_size_;
  std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::uint32_t buffer_fill_ = 0;
  std::uint32_t buffer_pos_ = 0;
  std::uint64_t os_offset_ = 0;           // where the operating system's offset stands
  std::uint64_t filled_to_ = UINT64_MAX;  // where the last system read ended
  std::uint32_t read_ahead_;              // what the next system read into the buffer asks for
  std::uint64_t known_size_;              // refreshed when a skip would pass it
  local_file_calls calls_;
};

}  // namespace ostrandel
