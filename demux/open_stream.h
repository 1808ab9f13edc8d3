#pragma once

#include "demux/flv_demuxer.h"
#include "host/decoder_setup.h"

namespace ostrandel {

// Why the player asks for an instance.
enum open_reason : int {
  open_reason_info_read = 0,
  open_reason_decode = 1,
  open_reason_info_write = 2,
};

// Opens `d` (freshly built) on a file: the player's open file `file_hint` (may be null) or
// `path`. Validates the header, sizes the seek index, walks up to the audio tag that settles
// the stream (keeping the first script-data tag met before it), derives the codec and, for
// played codecs, obtains and primes a packet decoder. Failures raise; what was set stays for
// destruction.
void open_stream(flv_demuxer& d, file* file_hint, const char* path, open_reason reason,
                 abort_callback& abort);

// Fills `decoder` from the first packet-decoder entry that accepts `setup`; raises
// exception_io_data when none does.
void find_packet_decoder(service_ptr<packet_decoder>& decoder, bool decode_mode,
                         const decoder_setup& setup, abort_callback& abort);

}  // namespace ostrandel
