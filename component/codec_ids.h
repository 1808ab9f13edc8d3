#pragma once

#include <cstdint>

#include "demux/flv_format.h"

namespace ostrandel {

// The identifier texts naming each codec to the player's decoders are kept scrambled and
// only unscrambled, into a buffer of the opening's own, just before the decoder lookup.
inline constexpr int codec_id_buffer_size = 20;

// Unscrambles the identifier of `family` into `buffer`; for AAC it is chosen by the
// AudioSpecificConfig object type (1 to 4 have their own, every other type takes type 2's).
void unscramble_codec_id(codec_family family, std::uint32_t aac_object_type,
                         char (&buffer)[codec_id_buffer_size]);

}  // namespace ostrandel
