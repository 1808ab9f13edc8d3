#include "player/pcm_decoder.h"
#include "player/playback_decoders.h"

namespace ostrandel {

// A build without libavcodec plays PCM only; MP3 and AAC files then fail to open.
std::vector<service_ptr<packet_decoder_entry>> playback_decoder_entries() {
  return {make_pcm_decoder_entry()};
}

}  // namespace ostrandel
