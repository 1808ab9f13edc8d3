#pragma once

#include <cstdint>
#include <vector>

#include "host/packet_decoder.h"

namespace ostrandel {

// MPEG audio (the component's MP3 identifier) on libavcodec.
service_ptr<packet_decoder_entry> make_mp3_decoder_entry();

// AAC of object types Main, LC, SSR and LTP on libavcodec, configured from the setup record.
// The primed frame is decoded on a context of its own, to learn the real output rate and
// channel count (SBR doubles the rate) without touching the one that plays.
service_ptr<packet_decoder_entry> make_aac_decoder_entry();

// An AAC decoder from an AudioSpecificConfig, as the entry above makes them: `profile` (null
// for none) is shown until a primed frame reveals SBR or parametric stereo, `rate` and
// `channels` (0 for none) until a primed frame says what comes out.
service_ptr<packet_decoder> make_aac_decoder(const char* profile, std::vector<std::uint8_t> config,
                                             std::uint32_t rate, std::uint32_t channels,
                                             bool decode_mode);

// One entry for each format of extra_codecs(), in that order.
std::vector<service_ptr<packet_decoder_entry>> make_extra_decoder_entries();

}  // namespace ostrandel
