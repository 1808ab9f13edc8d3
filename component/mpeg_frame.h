#pragma once

#include <cstdint>

namespace ostrandel {

// What the decoders take of one MPEG audio frame's start: its header and, in layer III, the
// start of its side information. The one place that says which frames give the decoder
// anything, for the seek's pre-roll and for decoding after damage alike.
struct mpeg_frame {
  // A header the decoders take: not reserved, not the bad bitrate, not free format (bitrate
  // index 0, which they refuse); in layer III, with the first two bytes of side information.
  bool valid = false;
  bool layer3 = false;
  bool lsf = false;            // MPEG 2 or 2.5: one granule a frame
  std::uint32_t samples = 0;   // per channel
  std::uint32_t length = 0;    // layer III: bytes, header included, by its bitrate
  std::uint32_t overhead = 0;  // layer III: header, CRC and side information
  // Layer III: how far back in the frames before it its main data begins (the bit reservoir).
  std::uint32_t main_data_begin = 0;
};

// The frame starting at `frame`, of which `have` bytes are at hand.
mpeg_frame mpeg_frame_at(const std::uint8_t* frame, std::uint32_t have);

}  // namespace ostrandel
