#pragma once

#include "host/packet_decoder.h"

namespace ostrandel {

// Linear PCM as FLV carries it: 8-bit unsigned or 16-bit little-endian, interleaved; the
// sample size comes from the bits-per-sample property.
service_ptr<packet_decoder_entry> make_pcm_decoder_entry();

}  // namespace ostrandel
