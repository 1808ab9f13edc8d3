#pragma once

#include <cstdint>

#include "demux/heap.h"
#include "demux/stream_time.h"

namespace ostrandel {

// Where a walk resumes: a tag record's start and the stream clock as it stood right after that
// tag's header.
struct resume_point {
  std::uint64_t position = 0;
  stream_clock clock;
};

// One slot per 256 KiB of file. A position of 0 marks an empty slot: no tag record starts at
// offset 0. The timestamp is the tag's stream time; the clock's other two values let a walk
// entered at the slot go on with the same stream time as one that came from the start.
struct seek_index_entry {
  std::uint32_t timestamp_ms;
  std::uint64_t position;
  std::uint32_t clock_raw_ms = 0;
  std::uint32_t clock_step_ms = 0;
};

inline constexpr int seek_slot_shift = 18;

// The coarse index of audio tags a walk has met, for seeks that need not walk from the start.
// Sized once, so walking never enlarges it; without it seeking still works, by walking, so a
// failed allocation only drops the feature.
class seek_index {
 public:
  // A slot per 256 KiB of a seekable file of known size, within a fixed budget: what a file may
  // claim is no measure of what to allocate.
  void allocate_for(std::uint64_t file_size, bool seekable);
  // Exactly `slots` empty slots (or none when the heap refuses).
  void allocate_slots(std::uint32_t slots);

  // Each slot ends up holding the first audio tag whose record starts at or after the slot's own
  // start. `clock` is the stream clock right after the tag.
  void record(std::uint64_t tag_start, std::uint32_t stream_ms, const stream_clock& clock);

  // The last indexed audio tag at or before `target_ms`, or `first_tag` with a fresh clock.
  resume_point last_at_or_before(std::uint32_t target_ms, std::uint64_t first_tag) const;
  // The furthest indexed audio tag, or `first_tag` with a fresh clock.
  resume_point furthest(std::uint64_t first_tag) const;

  // Empties every slot; the size stays.
  void clear();

  explicit operator bool() const noexcept { return static_cast<bool>(slots_); }
  std::uint32_t size() const noexcept { return slots_.count; }
  const seek_index_entry& operator[](std::uint32_t k) const noexcept { return slots_[k]; }

 private:
  heap_array<seek_index_entry> slots_;
};

// The stream clock as it stood right after the slot's tag.
inline stream_clock clock_of(const seek_index_entry& slot) {
  return {true, slot.clock_raw_ms, slot.timestamp_ms, slot.clock_step_ms};
}

}  // namespace ostrandel
