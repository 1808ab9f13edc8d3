#pragma once

#include "demux/flv_demuxer.h"

namespace ostrandel {

// Moves the reader to the audio tag nearest `seconds` in stream time (ties go to the later
// tag), the one a walk from the start would choose, so that the next audio packet read comes
// from that tag. It is found through the seek index and, on a seekable file of known size where
// the index leaves more than a walk span open, bisection by probes, then a forward walk over tag
// headers. A target before the start, negative or not a number, lands where a target of 0
// lands. Raises exception_io_object_not_seekable, before changing anything, when the file cannot
// seek; host exceptions pass through.
void seek_demuxer(flv_demuxer& d, double seconds, abort_callback& abort);

// Whether seeking is offered: a seekable file with a seek index.
bool demuxer_seekable(const flv_demuxer& d);

}  // namespace ostrandel
