#pragma once

#include "demux/flv_demuxer.h"

namespace ostrandel {

// Opens `d` (freshly built) on `f`, a file just opened or rewound: validates the header, sizes
// the seek index, walks up to the audio tag that settles the stream (keeping the first
// script-data tag met before it) and leaves the stream's description in d.stream. Failures
// raise; what was set stays for destruction.
void open_stream(flv_demuxer& d, file* f, abort_callback& abort);

}  // namespace ostrandel
