#pragma once

#include "component/stream_decoder.h"
#include "demux/flv_demuxer.h"

namespace ostrandel {

// Why the player asks for an instance.
enum open_reason : int {
  open_reason_info_read = 0,
  open_reason_decode = 1,
  open_reason_info_write = 2,
};

// Opens a fresh instance's demultiplexer on a file: the player's open file `file_hint` (may be
// null, rewound when given) or `path`; then, for played codecs, obtains a packet decoder (for
// the formats beyond PCM, MP3 and AAC only when the player has one) and primes an AAC one with
// the stream's first frame. Writing tags is refused before anything is opened. Failures raise;
// what was set stays for destruction.
void open_input(flv_demuxer& d, stream_decoder& decoder, file* file_hint, const char* path,
                open_reason reason, abort_callback& abort);

}  // namespace ostrandel
