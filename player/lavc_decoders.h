#pragma once

#include "host/packet_decoder.h"

namespace ostrandel {

// MPEG audio (the component's MP3 identifier) on libavcodec.
service_ptr<packet_decoder_entry> make_mp3_decoder_entry();

// AAC of object types Main, LC, SSR and LTP on libavcodec, configured from the setup record.
// The primed frame is decoded on a context of its own, to learn the real output rate and
// channel count (SBR doubles the rate) without touching the one that plays.
service_ptr<packet_decoder_entry> make_aac_decoder_entry();

}  // namespace ostrandel
