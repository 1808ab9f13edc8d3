#pragma once

#include "demux/flv_demuxer.h"
#include "demux/map_sizes.h"

namespace ostrandel {

// A probe reads in blocks this small while it looks for a tag record.
inline constexpr std::uint32_t probe_read_block = map_size.probe_block;

// Probes move the reader: their callers put it where it belongs afterwards. Host exceptions pass
// through.

// Builds d.map's points once: on a seekable file of known size, probes evenly across the file.
// Returns whether the map is usable.
bool ensure_time_map(flv_demuxer& d, abort_callback& abort);

// Where a walk from the start found the map wrong (a probe's tag at another time), the map takes
// the walk's line from there on, and settles what lies after it again.
void correct_time_map(flv_demuxer& d);

// Settles the map's stretches in file order until the line is known at `position` (or every
// stretch is): each is taken as read when the time it covers agrees with its bytes, and is
// otherwise bisected by the same test and walked, each restart found refined to its exact tag
// with the continuation rule the walk uses.
void settle_time_map(flv_demuxer& d, std::uint64_t position, abort_callback& abort);

// A tag of the stream at or after `from` with the clock the walk from the start has before it:
// in a file mapped by walking, the first audio tag whose record starts there, walked to; else the
// last of the first five audio tags in a row, after the first tag record found there, whose
// timestamps each step on by at most a second (one damaged timestamp cannot be among them), the
// map settled up to it. False also past the map's last point, where nothing was checked. The
// map must be built. `known`, a tag before `from` with the walk's clock, is where such a walk
// may start instead of the seek index's slot.
bool probe_anchor(flv_demuxer& d, std::uint64_t from, map_anchor& out, abort_callback& abort,
                  const resume_point& known = {});

// Where a walk that must reach the tag record at `position` best starts: the latest of the seek
// index's slots, the map's anchors and, in a file not mapped by walking, probes a little before
// `position`. The map must be built.
resume_point resume_before(flv_demuxer& d, std::uint64_t position, abort_callback& abort);

// The record start of an audio tag of the stream at or after `from`, within a few tags of the
// first tag record there. For finding the last audio tag where the tail gives nothing.
bool probe_audio(flv_demuxer& d, std::uint64_t from, std::uint64_t& found, abort_callback& abort);

}  // namespace ostrandel
