#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrandel {

// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), as zlib and ffprobe's CRC32 hash
// compute it. `crc32_update` continues a running value that starts at crc32_initial.
inline constexpr std::uint32_t crc32_initial = 0;
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) noexcept;
inline std::uint32_t crc32(const void* data, std::size_t size) noexcept {
  return crc32_update(crc32_initial, data, size);
}

}  // namespace ostrandel
