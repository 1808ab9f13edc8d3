#pragma once

#include "demux/flv_demuxer.h"

namespace ostrandel {

// A live stream (HTTP-FLV, a pipe): a file that cannot seek and whose size is unknown. It is
// read forward only, nothing is looked for at its tail, and it has no length: a duration its
// script gives (0 from a server, or a placeholder) is none.
bool is_live_stream(const flv_demuxer& d, abort_callback& abort);

}  // namespace ostrandel
