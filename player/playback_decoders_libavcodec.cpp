/*
 * Lists the decoder entries of a build with libavcodec: PCM, MP3 and AAC first, then the extra
 * ones unless they are switched off.
 */
#include "player/lavc_decoders.h"
#include "player/pcm_decoder.h"
#include "player/playback_decoders.h"

namespace ostrandel {

std::vector<service_ptr<packet_decoder_entry>> playback_decoder_entries() {
  std::vector<service_ptr<packet_decoder_entry>> out = {
      make_pcm_decoder_entry(), make_mp3_decoder_entry(), make_aac_decoder_entry()};
  if (!extra_decoders_switched_off())
    for (auto& entry : make_extra_decoder_entries())
      out.push_back(std::move(entry));
  return out;
}

}  // namespace ostrandel
