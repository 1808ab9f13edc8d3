#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrandel {

inline constexpr std::size_t flac_streaminfo_size = 34;

struct flac_streaminfo {
  std::vector<std::uint8_t> block;  // the 34 bytes, as libavcodec's decoder takes them alone
  std::uint32_t sample_rate;
  std::uint32_t channels;
};

// The STREAMINFO in a FLAC configuration as writers leave it: the block alone, after "fLaC",
// after its metadata block header, or after both (then further metadata blocks may follow,
// the header saying where STREAMINFO ends). Empty when it is none of these, or a block no
// decoder can use (a rate of 0, a largest block under 16 samples, under 4 bits a sample).
std::optional<flac_streaminfo> read_flac_streaminfo(const std::uint8_t* data, std::size_t size);

}  // namespace ostrandel
