#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/decoder_setup.h"
#include "player/lavc_api.h"

namespace ostrandel {

// What a decoder for one of the formats beyond PCM, MP3 and legacy AAC is made from: the
// component's setup record, checked and turned into libavcodec's terms.
struct extra_decoder_config {
  ostrandel_lavc_codec codec = ostrandel_lavc_mp3;
  std::vector<std::uint8_t> extradata;
  std::uint32_t context_rate = 0;  // told to libavcodec; 0 leaves it to the stream
  std::uint32_t context_channels = 0;
  // What describe shows; 0 or null shows nothing, and the component's fields stand.
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  const char* profile = nullptr;
};

struct extra_codec {
  std::string_view id;  // the record's identifier text
  const char* name;     // the codec as a message names it
  // Raises exception_io_data for a record no decoder could be made from: no rate or channel
  // count where the packets do not say them, or private data the decoder cannot take.
  extra_decoder_config (*configure)(const decoder_setup& setup);
};

// Every such format, in the order the player registers their entries.
std::span<const extra_codec> extra_codecs();

}  // namespace ostrandel
