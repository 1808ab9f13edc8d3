#pragma once

#include <cstdint>

#include "host/guid.h"

namespace ostrandel {

// The record that names a codec to the player's packet-decoder entries. Six 32-bit words on
// the real (32-bit) target; passed by address with sizeof(decoder_setup). It and the text and
// private data it points to are valid only while the lookup runs: what an entry keeps, it
// copies.
struct decoder_setup {
  const char* codec_id;       // NUL-terminated codec identifier text
  std::uint32_t sample_rate;  // Hz; for AAC the AudioSpecificConfig rate when it gives one
  std::uint32_t header_rate;  // Hz; always the FLV SoundRate rate
  std::uint32_t channels;     // for AAC the channel configuration's count when it gives one
  // The codec's private data (an OpusHead, a STREAMINFO, an AudioSpecificConfig), or null
  // with size 0: always so for PCM, MP3 and legacy AAC. Valid as long as the record.
  std::uint32_t private_size;
  const std::uint8_t* private_data;
};
static_assert(sizeof(void*) != 4 || sizeof(decoder_setup) == 24);

// Sent with every setup record: the decoders this component's records are meant for.
inline constexpr guid flv_decoder_owner = make_guid("{5C2DE804-EAEE-4B8E-8C14-9207A2549BBE}");

// set_property type: the stream's bits per sample, set on every decoder obtained.
inline constexpr guid decoder_property_bits_per_sample =
    make_guid("{E5D19AAD-931B-48AC-AA6E-95E2C23BEC37}");

// set_property type, ours: 1 after a seek's reset when the payloads that follow are pre-roll,
// fed before the landing tag's so that the decoder's state at the target is playback's; 0 from
// the first payload of the landing tag on. Decoders that do not know it ignore it.
inline constexpr guid decoder_property_pre_roll =
    make_guid("{3E6CF698-BD2C-4B5C-A524-99D4397C4C1F}");

}  // namespace ostrandel
