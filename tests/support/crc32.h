#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrandel::testing {

// CRC-32 (IEEE 802.3, reflected, as zlib and ffprobe's CRC32 hash compute it).
std::uint32_t crc32(const void* data, std::size_t size);

}  // namespace ostrandel::testing
