#include "player/opus_head.h"

#include <cstring>

namespace ostrandel {
namespace {

constexpr std::size_t fixed_size = 19;   // up to and with the mapping family
constexpr std::size_t table_start = 21;  // after the stream and coupled stream counts
constexpr unsigned silent_channel = 255;

// Ambisonics: (order + 1)² channels, optionally with a non-diegetic stereo pair.
bool ambisonic_channels(unsigned channels) {
  if (channels > 227) return false;
  unsigned order_plus_one = 1;
  while ((order_plus_one + 1) * (order_plus_one + 1) <= channels)
    ++order_plus_one;
  const unsigned square = order_plus_one * order_plus_one;
  return channels == square || channels == square + 2;
}

}  // namespace

std::optional<std::uint32_t> opus_head_channels(const std::uint8_t* data, std::size_t size) {
  if (!data || size < fixed_size || std::memcmp(data, "OpusHead", 8) != 0) return std::nullopt;
  // A version of another major number is a header this decoder does not know.
  if (data[8] > 15) return std::nullopt;
  const unsigned channels = data[9];
  const unsigned family = data[18];
  if (channels == 0) return std::nullopt;
  if (family == 0) return channels <= 2 ? std::optional<std::uint32_t>(channels) : std::nullopt;
  if (family != 1 && family != 2 && family != 255) return std::nullopt;
  if (family == 1 && channels > 8) return std::nullopt;
  if (family == 2 && !ambisonic_channels(channels)) return std::nullopt;
  if (size < table_start + channels) return std::nullopt;
  const unsigned streams = data[19];
  const unsigned coupled = data[20];
  if (streams == 0 || coupled > streams || streams + coupled > 255) return std::nullopt;
  for (unsigned c = 0; c < channels; ++c) {
    const unsigned index = data[table_start + c];
    if (index != silent_channel && index >= streams + coupled) return std::nullopt;
  }
  return channels;
}

std::vector<std::uint8_t> default_opus_head() {
  // Version 1, two channels, pre-skip 0, input rate 48000 (little-endian), gain 0, family 0.
  return {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0};
}

}  // namespace ostrandel
