#include "player/lavc_decoders.h"
#include "player/pcm_decoder.h"
#include "player/playback_decoders.h"

namespace ostrandel {

std::vector<service_ptr<packet_decoder_entry>> playback_decoder_entries() {
  return {make_pcm_decoder_entry(), make_mp3_decoder_entry(), make_aac_decoder_entry()};
}

}  // namespace ostrandel
