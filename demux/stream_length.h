#pragma once

#include "demux/flv_demuxer.h"
#include "demux/map_sizes.h"

namespace ostrandel {

// How far from the end of the file the search for the last audio tag looks when the tail does
// not check out, and how many tags the walk back over trailing video and script tags takes.
inline constexpr std::uint64_t tail_search_bytes = map_size.tail_search;
inline constexpr int tail_walk_tags = 64;

// The stream's length in seconds from its tags, for files whose script gives none: the stream
// time of the last audio tag that holds a frame, on the continuous time line the time map gives
// (so restarted and joined files get their whole length), less time zero, plus that tag's own
// duration. The last audio tag is found from the end of the file with bounded reads, or by
// probes when more video follows it than those reach; 0 when the file cannot seek, its size is
// unknown, no tag holds a frame or nothing near its end checks out. The file is left where the
// reader had it; host exceptions pass through.
double length_from_tags(flv_demuxer& d, abort_callback& abort);

// The tags' length, and the last frame it counts: its tag's time on the same line from time
// zero, as stamped, and that frame's own duration, in seconds (0 when there is no length). A
// writer whose duration is the last tag's time has left that frame out.
struct tags_length {
  double seconds = 0;
  double last_stamp_s = 0;
  double last_frame_s = 0;
};
tags_length length_and_last_frame(flv_demuxer& d, abort_callback& abort);

}  // namespace ostrandel
