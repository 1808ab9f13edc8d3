#pragma once

#include <cstdint>

#include "demux/heap.h"
#include "demux/map_sizes.h"
#include "demux/stream_time.h"

namespace ostrandel {

// Where a walk resumes: a tag record's start and the stream clock as it stood just before that
// tag, so that reading the tag again gives it the time the walk from the start gave it.
struct resume_point {
  std::uint64_t position = 0;
  stream_clock clock;
  // The clock came from a probe (the time map), not from a walk from the start.
  bool probed = false;
};

// One slot per 256 KiB of file (map_sizes.h). A position of 0 marks an empty slot: no tag record
// starts at offset 0. The timestamp is the tag's stream time; the clock the one before the tag.
struct seek_index_entry {
  std::uint32_t timestamp_ms;
  std::uint64_t position;
  stream_clock clock;
  bool probed;  // found by a probe, away from the walks
};

// Where a walk from the start met a probe's tag at another time than the probe gave it: the time
// map was wrong from there on. `offset` is the walk's, from the timestamps as written.
struct index_disagreement {
  std::uint64_t position = 0;
  std::int64_t offset = 0;
  stream_grid grid;  // the walk's, after the tag
};

inline constexpr int seek_slot_shift = map_size.seek_slot_shift;
inline constexpr std::uint64_t seek_slot_bytes = std::uint64_t{1} << seek_slot_shift;

// The coarse index of audio tags that walks and probes have met, for seeks that need not walk
// from the start. Sized once, so walking never enlarges it; without it seeking still works, by
// walking, so a failed allocation only drops the feature.
class seek_index {
 public:
  // A slot per 256 KiB (map_sizes.h) of a seekable file of known size, within a fixed budget: what
  // a file may claim is no measure of what to allocate.
  void allocate_for(std::uint64_t file_size, bool seekable);
  // Exactly `slots` empty slots (or none when the heap refuses).
  void allocate_slots(std::uint32_t slots);

  // A walk's audio tag: each slot ends up holding the first audio tag the walks met whose record
  // starts at or after the slot's own start and whose time is not the tag before's; empty slots
  // below the tag's own are filled too.
  // `before` is the stream clock just before the tag. What a walk from a probe's clock fills counts
  // as probed. A walk that came from the start, meeting a probe's tag, takes its place in the
  // slot, and where it gives it another time notes the disagreement, with `offset`, the walk's
  // line after the tag, and `grid`, its grid there.
  void record(std::uint64_t tag_start, std::uint32_t stream_ms, const stream_clock& before,
              bool from_start = true, std::int64_t offset = 0, const stream_grid& grid = {});
  // A probe's audio tag, found away from any walk: fills its own slot only, when empty.
  void record_probe(std::uint64_t tag_start, std::uint32_t stream_ms, const stream_clock& before);

  // The last indexed audio tag at or before `target_ms`, or `first_tag` with a fresh clock.
  // Empty slots between filled ones are passed over.
  resume_point last_at_or_before(std::uint32_t target_ms, std::uint64_t first_tag) const;
  // The last indexed audio tag whose record starts at or before `position`, or `first_tag` with
  // a fresh clock; its stream time in `stream_ms` (0 for the fresh clock).
  resume_point last_before(std::uint64_t position, std::uint64_t first_tag,
                           std::uint32_t& stream_ms) const;
  // The first indexed audio tag after `position` later than `target_ms`: its record's start in
  // `found`. False when there is none.
  bool first_after(std::uint64_t position, std::uint32_t target_ms, std::uint64_t& found) const;

  // The first disagreement noted since the last call, if any.
  bool take_disagreement(index_disagreement& out);
  // Empties the slots probes filled from `position` on.
  void drop_probes_from(std::uint64_t position);

  // Empties every slot; the size stays.
  void clear();

  explicit operator bool() const noexcept { return static_cast<bool>(slots_); }
  std::uint32_t size() const noexcept { return slots_.count; }
  const seek_index_entry& operator[](std::uint32_t k) const noexcept { return slots_[k]; }

 private:
  heap_array<seek_index_entry> slots_;
  bool disagreed_ = false;
  index_disagreement disagreement_;
};

}  // namespace ostrandel
