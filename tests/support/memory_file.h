#pragma once

#include <cstdint>
#include <vector>

#include "host/counted.h"
#include "host/file.h"

namespace ostrandel::testing {

// A file held in memory. It can be told to refuse seeking, to hide its size, to claim more
// bytes than it holds, or to throw on its Nth read, skip or seek; it counts what it serves.
class memory_file final : public counted<memory_file, file> {
  friend class counted<memory_file, file>;

 public:
  static service_ptr<memory_file> make(std::vector<std::uint8_t> bytes);

  // Knobs.
  bool seekable = true;
  bool size_known = true;
  std::uint64_t claimed_size;  // what file_size reports; starts as the real size
  std::uint64_t modified = 0;
  int throw_on_read = 0;  // 1-based call number; 0 never
  int throw_on_skip = 0;
  int throw_on_seek = 0;
  std::uint32_t read_limit = 0;  // at most this many bytes per read, as a host may deliver; 0 all

  // Counters.
  int reads = 0, skips = 0, seeks = 0, rewinds = 0, idles = 0;
  std::uint64_t bytes_read = 0, bytes_skipped = 0;

  std::uint64_t offset() const { return offset_; }
  std::uint32_t read(void* buffer, std::uint32_t count, abort_callback& abort) override;
  std::uint64_t skip(std::uint64_t count, abort_callback& abort) override;
  std::uint64_t file_size(abort_callback& abort) override;
  void seek(std::uint64_t offset, abort_callback& abort) override;
  bool is_seekable() override { return seekable; }
  void rewind(abort_callback& abort) override;
  std::uint64_t modified_time(abort_callback&) override { return modified; }
  void idle(abort_callback&) override { ++idles; }

 private:
  explicit memory_file(std::vector<std::uint8_t> bytes);
  ~memory_file() = default;

  std::vector<std::uint8_t> bytes_;
  std::uint64_t offset_ = 0;
};

// What the memory file throws when told to fail.
inline constexpr const char* injected_failure = "injected file failure";

}  // namespace ostrandel::testing
