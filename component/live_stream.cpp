/*
 * Judges the demultiplexer's source afresh on each call.
 */
#include "component/live_stream.h"

namespace ostrandel {

bool is_live_stream(const flv_demuxer& d, abort_callback& abort) {
  file& f = d.reader.source();
  // A seekable file is never asked its size.
  return !f.is_seekable() && f.file_size(abort) == file_size_unknown;
}

}  // namespace ostrandel
