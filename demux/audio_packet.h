#pragma once

#include <cstdint>

#include "demux/flv_demuxer.h"

namespace ostrandel {

// The next usable audio payload, without its per-tag audio header bytes. `data` points into the
// packet buffer and stays valid until the next call. False at the end of the data; a truncated
// last tag ends the stream quietly. Raises std::bad_alloc when the buffer cannot grow.
bool next_audio_packet(flv_demuxer& d, const std::uint8_t*& data, std::uint32_t& size,
                       abort_callback& abort);

}  // namespace ostrandel
