#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrandel {

// The channel count of an Opus identification header ("OpusHead", version, channels,
// pre-skip, input rate, gain, mapping family, then for families other than 0 the stream counts
// and one mapping byte per channel), when libavcodec's decoder can play it: families 0 (one or
// two channels), 1 (up to eight), 2 (ambisonics) and 255, with consistent stream counts.
std::optional<std::uint32_t> opus_head_channels(const std::uint8_t* data, std::size_t size);

// The header an empty one stands for: 48 kHz stereo, mapping family 0, no pre-skip.
std::vector<std::uint8_t> default_opus_head();

}  // namespace ostrandel
