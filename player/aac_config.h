#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrandel {

// The MPEG-4 audio object type a component codec text names: 1 Main, 2 LC, 3 SSR, 4 LTP.
std::optional<int> aac_object_type(std::string_view codec);

// The object type an AudioSpecificConfig opens with (escape 31 resolved); empty when the
// configuration is shorter than its two-byte minimum or names type 0.
std::optional<int> config_object_type(const std::uint8_t* data, std::size_t size);

// The profile name shown for an object type: of a component codec text ("AAC LC" for any
// type but 1, 3 and 4, as the component sends type 2's text for them), or of a configuration
// (5 and 29 signal SBR and parametric stereo explicitly).
const char* aac_profile_name(int object_type);

// The AudioSpecificConfig for a decoder: two bytes when the rate is one of the standard's
// sampling frequencies, five with the rate written out. Channel counts 1 to 6 and 8 map to
// their configuration; any other count leaves it to the stream (configuration 0).
std::vector<std::uint8_t> audio_specific_config(int object_type, std::uint32_t sample_rate,
                                                std::uint32_t channels);

}  // namespace ostrandel
