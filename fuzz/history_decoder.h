#pragma once

#include <cstdint>
#include <string_view>

#include "host/packet_decoder.h"

namespace ostrandel::testing {

// A deterministic stand-in for the player's decoders with state, so that the fuzz target can
// ask for exactly the whole decode's samples after a seek: for an MP3 or AAC stream each
// payload's samples depend on it and on the payload fed before it since the last reset, as a
// frame's output depends on the overlap of the one before; PCM's on the payload alone. Every
// payload gives `samples` mono samples at 44.1 kHz, each a whole number below 2^24.
service_ptr<packet_decoder> make_history_decoder(std::string_view codec_id, std::uint32_t samples);

}  // namespace ostrandel::testing
