#pragma once

#include <cstdint>

#include "demux/flv_demuxer.h"

namespace ostrandel {

// The bytes of audio payload the stream holds (its tags' data less their audio header bytes),
// counted over the tag headers from the first tag, payloads skipped: exactly when the walk
// reaches the end within `budget` bytes of the file, otherwise estimated from the stretch
// walked as the same share of the file's tags. 0 when the file cannot seek or its size is not
// known. The file is left where the reader had it; host exceptions pass through.
std::uint64_t audio_payload_bytes(flv_demuxer& d, std::uint64_t budget, abort_callback& abort);

}  // namespace ostrandel
