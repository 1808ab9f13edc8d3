#pragma once

#include <cstdint>

#include "demux/heap.h"
#include "demux/seek_index.h"

namespace ostrandel {

// The probes a time map takes evenly across a file: a stretch of the time line between two of
// them (a 1/G of the file) is seen only by its ends until its check says otherwise.
inline constexpr int time_map_probes = 16;
// A file up to this size is mapped by walking it whole, so that nothing in it goes unseen.
inline constexpr std::uint64_t time_map_walk_bytes = map_size.walk_whole_bytes;
// How many restarts a map keeps; past them the line goes on with the last offset found.
inline constexpr std::uint32_t time_map_sessions = 4096;
// How many stretches the map's walks went over it keeps apart; past them the last grows.
inline constexpr std::uint32_t time_map_walks = 1024;

// A tag of the stream found by a probe, away from the walks: where its record starts, the clock
// the walk from the start has just before it, and its stream time.
struct map_anchor {
  resume_point at;
  std::uint32_t time_ms = 0;
};

// From the tag record at `from` on, stream time is the timestamp as written plus `offset`, and
// never less than `floor_ms`: after timestamps that stood still and were given their own
// durations, the time given out waits for the line to catch up. Its frames lie on `grid`.
struct map_session {
  std::uint64_t from;
  std::int64_t offset;
  std::uint32_t floor_ms = 0;
  stream_grid grid = {};
};

// Five audio tags of the stream in a row, as a probe found them: their raw timestamps, record
// starts and own durations (0 where the codec does not say).
inline constexpr int probe_window_tags = 5;
struct probe_window {
  std::uint32_t raw[probe_window_tags] = {};
  std::uint64_t at[probe_window_tags] = {};
  std::uint32_t duration_us[probe_window_tags] = {};
  std::uint64_t duration_ticks[probe_window_tags] = {};
  // Before the row the probe met a timestamp that falls back or jumps past a second: a turn of
  // the time line, or damage, that only the walk's rule tells apart.
  bool turned = false;

  std::uint64_t position() const noexcept { return at[probe_window_tags - 1]; }
  std::uint32_t last_raw() const noexcept { return raw[probe_window_tags - 1]; }
};

// Bytes a walk of the map went over, from a tag on the line to the tag it ended on: the tags on
// the line there are the walk's alone.
struct map_span {
  std::uint64_t from;
  std::uint64_t to;
};

// A point of the map: the start of the data, or a probe's window.
struct map_point {
  bool start = false;
  std::uint32_t raw = 0;
  std::uint64_t position = 0;
  probe_window window;
};

// Where the time line restarts in a seekable file of known size, and the probes' tags as places
// to start a walk from. The map is a cache of the walk from the start: a stretch between two
// points is taken as read only when the time it covers agrees with its bytes; otherwise it is
// bisected by the same test down to one walk span, and walked. Points are taken once, the first
// time a seek or the length needs the map; stretches are settled in file order, only as far as
// a question reaches.
struct time_map {
  bool built = false;
  bool usable = false;  // a seekable file of known size, of which the map could be made
  bool walked = false;  // small enough to be walked whole: every probe is a walk
  // How far a seek's last walk may go before bisection probes in between: one index slot.
  // Tests make it smaller, so that small files are bisected too.
  std::uint64_t walk_span = map_size.walk_span;
  // Up to this size a file is walked whole.
  std::uint64_t walk_whole_bytes = time_map_walk_bytes;

  heap_array<map_session> sessions;  // sorted by `from`; the first from offset 0
  std::uint32_t session_count = 0;
  heap_array<map_span> spans;  // the map's walks, joined where they meet
  std::uint32_t span_count = 0;
  map_anchor anchors[time_map_probes + 1];  // sorted by position; the settled points'
  int anchor_count = 0;

  map_point points[time_map_probes + 1];  // sorted by position; the first the start of the data
  int point_count = 0;
  int settled = 1;  // the points before this one are on the line, and the stretches between them
  // The stretches' own rate, milliseconds per byte (0 when none could be measured), and how far
  // a stretch may stray from it and still be taken as read.
  double ms_per_byte = 0;
  double spread = 0;
  // While a seek weighs its reads, the reader's count past which the map takes no further
  // probe and settles no further stretch: the map is then left unbuilt, or settled as far as it
  // got, and the seek walks from the last tag whose clock is the walk's.
  std::uint64_t read_limit = UINT64_MAX;
  // What one of its probes read, on average: what each step of a bisection is weighed at.
  std::uint64_t probe_read = 0;

  // The offset of the session the tag record at `position` belongs to; the map must be settled
  // that far.
  std::int64_t offset_at(std::uint64_t position) const noexcept;
  std::uint32_t floor_at(std::uint64_t position) const noexcept;
  stream_grid grid_at(std::uint64_t position) const noexcept;
  // Up to where the sessions are known: the last settled point.
  std::uint64_t settled_through() const noexcept;
  // Where the last point lies: past it nothing has been checked.
  std::uint64_t last_point() const noexcept;
  // Notes a walk of the map from `from` to `to`.
  void note_walk(std::uint64_t from, std::uint64_t to) noexcept;
  // Whether `position` lies inside what a walk of the map went over (not at either end): a
  // probe's record there may lie inside a tag the walk read whole, and cannot be told from the
  // walk's own without walking again.
  bool walked_over(std::uint64_t position) const noexcept;
};

}  // namespace ostrandel
