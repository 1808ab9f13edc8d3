#pragma once

#include <cstdint>

namespace ostrandel {

// The operating system's side of a local file, one implementation per platform. Offsets and
// sizes are 64-bit; failures raise exception_io with a short message of their own.
using os_file_handle = std::intptr_t;

struct os_file_status {
  std::uint64_t size = 0;
  // 100-nanosecond intervals since 1601-01-01 UTC, the player's time stamp unit.
  std::uint64_t modified = 0;
};

// Opens an existing regular file for reading.
os_file_handle os_file_open(const char* path);
void os_file_close(os_file_handle handle) noexcept;
// Reads until `count` bytes came or the file ended; returns how many came.
std::uint32_t os_file_read(os_file_handle handle, void* buffer, std::uint32_t count);
void os_file_seek(os_file_handle handle, std::uint64_t offset);
os_file_status os_file_stat(os_file_handle handle);

}  // namespace ostrandel
