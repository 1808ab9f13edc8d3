#pragma once

#include <cstdint>

#include "demux/heap.h"
#include "demux/seek_index.h"

namespace ostrandel {

// The probes a time map takes evenly across a file: a stretch of the time line between two of
// them (a 1/G of the file) is seen only by its ends.
inline constexpr int time_map_probes = 16;
// A file up to this size is mapped by walking it whole, so that nothing in it goes unseen.
inline constexpr std::uint64_t time_map_walk_bytes = std::uint64_t{256} << 10;
// How many restarts a map keeps; past them the line goes on with the last offset found.
inline constexpr std::uint32_t time_map_sessions = 4096;

// A tag of the stream found by a probe, away from the walks: where its record starts, the clock
// the walk from the start has just before it, and its stream time.
struct map_anchor {
  resume_point at;
  std::uint32_t time_ms = 0;
};

// From the tag record at `from` on, stream time is the timestamp as written plus `offset`.
struct map_session {
  std::uint64_t from;
  std::int64_t offset;
};

// Where the time line restarts in a seekable file of known size, found by probes across the
// file and refined to the exact tags, and the probes' tags as places to start a walk from. Built
// once, the first time a seek or the length needs it.
struct time_map {
  bool built = false;
  bool usable = false;  // a seekable file of known size, of which the map could be made
  bool walked = false;  // small enough to be walked whole: every probe is a walk
  // How far a seek's last walk may go before bisection probes in between: one index slot.
  // Tests and the fuzz target make it smaller, so that small files are bisected too.
  std::uint64_t walk_span = seek_slot_bytes;

  heap_array<map_session> sessions;  // sorted by `from`; the first from offset 0
  std::uint32_t session_count = 0;
  map_anchor anchors[time_map_probes + 1];  // sorted by position
  int anchor_count = 0;

  // The offset of the session the tag record at `position` belongs to.
  std::int64_t offset_at(std::uint64_t position) const noexcept;
};

}  // namespace ostrandel
