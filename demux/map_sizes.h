#pragma once

#include <cstdint>

namespace ostrandel {

// The sizes the seek index, the time map, its probes and a seek's choice between walking and
// bisecting work at, all here. A build with OSTRANDEL_SMALL_TIME_MAP (the fuzz preset's) takes
// them a few hundred times smaller, so that a file of a few KiB is indexed, probed, bisected and
// weighed as one of a few hundred MiB is; every other build takes the numbers below it.
struct map_sizes {
  int seek_slot_shift;             // one index slot per 2^this bytes
  std::uint64_t walk_whole_bytes;  // a file up to this size is mapped by walking it whole
  std::uint64_t walk_span;         // a seek's or the map's last walk, at most
  std::uint32_t probe_block;       // a probe reads in blocks this small while it searches
  std::uint64_t probe_search;      // and searches at most this far for a tag record
  std::uint64_t last_probe_reach;  // the last probe's first reach back from the end
  std::uint64_t resume_reach;      // the nearest of the probes a walk's start takes below it
  std::uint64_t tail_search;       // how far back from the end the last audio tag is looked for
  double read_after_skip;          // what a player's file reads after a skip (a walk's cost)
  double walk_margin;              // how far a seek walks where the probes would read half
  int cost_sample_tags;            // the audio tags a seek walks before it weighs the rest
};

#ifdef OSTRANDEL_SMALL_TIME_MAP
// A probe's block stays bigger than the most a read delivers from the fuzz target's hosts that
// read short (256 bytes), as the real block is: such a probe's read comes short, and the probe
// finds nothing, as the walk's search after damage finds nothing past a short read.
inline constexpr map_sizes map_size = {
    .seek_slot_shift = 10,
    .walk_whole_bytes = 1024,
    .walk_span = 256,
    .probe_block = 512,
    .probe_search = 4096,
    .last_probe_reach = 256,
    .resume_reach = 256,
    .tail_search = 2048,
    .read_after_skip = 256,
    .walk_margin = 2048,
    .cost_sample_tags = 8,
};
#else
inline constexpr map_sizes map_size = {
    .seek_slot_shift = 18,
    .walk_whole_bytes = std::uint64_t{256} << 10,
    .walk_span = std::uint64_t{1} << 18,
    .probe_block = 2048,
    .probe_search = std::uint64_t{1} << 20,
    .last_probe_reach = std::uint64_t{64} << 10,
    .resume_reach = std::uint64_t{64} << 10,
    .tail_search = std::uint64_t{4} << 20,
    .read_after_skip = 1024,
    .walk_margin = 512.0 * 1024,
    .cost_sample_tags = 64,
};
#endif

}  // namespace ostrandel
