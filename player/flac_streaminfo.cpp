#include "player/flac_streaminfo.h"

#include <cstring>

namespace ostrandel {
namespace {

constexpr std::size_t marker_size = 4;  // "fLaC"
constexpr std::size_t header_size = 4;  // last-block flag, type 0, 24-bit length 34

bool streaminfo_header(const std::uint8_t* h) {
  return (h[0] & 0x7F) == 0 && h[1] == 0 && h[2] == 0 && h[3] == flac_streaminfo_size;
}

// Where the block starts, or null.
const std::uint8_t* locate(const std::uint8_t* data, std::size_t size) {
  if (size == flac_streaminfo_size) return data;
  const bool marked = size >= marker_size && std::memcmp(data, "fLaC", marker_size) == 0;
  if (size == marker_size + flac_streaminfo_size && marked) return data + marker_size;
  if (size == header_size + flac_streaminfo_size && !marked)
    return streaminfo_header(data) ? data + header_size : nullptr;
  if (marked && size >= marker_size + header_size + flac_streaminfo_size)
    return streaminfo_header(data + marker_size) ? data + marker_size + header_size : nullptr;
  return nullptr;
}

}  // namespace

std::optional<flac_streaminfo> read_flac_streaminfo(const std::uint8_t* data, std::size_t size) {
  if (!data) return std::nullopt;
  const std::uint8_t* b = locate(data, size);
  if (!b) return std::nullopt;
  // Big-endian: min/max block size (16 bits each), min/max frame size (24 each), then 20 bits
  // of rate, 3 of channels - 1, 5 of bits per sample - 1.
  const unsigned max_block = static_cast<unsigned>(b[2]) << 8 | b[3];
  const std::uint32_t rate =
      static_cast<std::uint32_t>(b[10]) << 12 | static_cast<std::uint32_t>(b[11]) << 4 | b[12] >> 4;
  const std::uint32_t channels = ((b[12] >> 1) & 7u) + 1;
  const unsigned bits = ((b[12] & 1u) << 4 | b[13] >> 4) + 1;
  if (rate == 0 || max_block < 16 || bits < 4) return std::nullopt;
  return flac_streaminfo{std::vector<std::uint8_t>(b, b + flac_streaminfo_size), rate, channels};
}

}  // namespace ostrandel
