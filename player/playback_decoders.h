#pragma once

#include <vector>

#include "host/packet_decoder.h"

namespace ostrandel {

// The entries of the real decoders this build has, in the order the player registers them:
// PCM always; MP3 and AAC when it is built with libavcodec.
std::vector<service_ptr<packet_decoder_entry>> playback_decoder_entries();

}  // namespace ostrandel
