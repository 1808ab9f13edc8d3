#pragma once

#include <cstdint>

#include "demux/codec_setup.h"

namespace ostrandel {

// The identifier texts naming each codec to the player's decoders are kept scrambled and
// only unscrambled, into a buffer of the opening's own, just before the decoder lookup.
inline constexpr int codec_id_buffer_size = 24;

// Unscrambles the identifier of `setup`'s codec into `buffer`. FLV's own formats have texts of
// this component's family; for AAC it is chosen by the AudioSpecificConfig object type (1 to 4
// have their own, every other type takes type 2's). Enhanced FLV tracks are named by their
// Matroska codec IDs, as packet decoders commonly know them.
void unscramble_codec_id(const codec_setup& setup, char (&buffer)[codec_id_buffer_size]);

}  // namespace ostrandel
