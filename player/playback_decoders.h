#pragma once

#include <vector>

#include "host/packet_decoder.h"

namespace ostrandel {

// The entries of the real decoders this build has, in the order the player registers them:
// PCM always; MP3 and AAC when it is built with libavcodec; then, unless switched off, those
// of the formats beyond them (ADPCM, Nellymoser, G.711, Speex and the Enhanced FLV codecs).
// The Windows build, without libavcodec, has entries for all that describe and cannot play.
std::vector<service_ptr<packet_decoder_entry>> playback_decoder_entries();

// Whether OSTRANDEL_NO_EXTRA_DECODERS is set (to anything but "" and "0"): the player then
// registers the PCM, MP3 and AAC entries alone, and files of the other formats are refused
// as by a player without their decoders.
bool extra_decoders_switched_off();

}  // namespace ostrandel
