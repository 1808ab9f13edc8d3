#include "demux/seek_index.h"

#include <algorithm>

namespace ostrandel {
namespace {

constexpr std::uint64_t max_seek_slots = 268435455;  // 2^28 - 1
// Past this many slots (a file of about 85 GiB, or a host that reports 2^45 bytes) the index is
// cut, and seeks beyond its last slot walk or probe on from there.
constexpr std::uint64_t max_seek_index_bytes = std::uint64_t{16} << 20;

}  // namespace

void seek_index::allocate_for(std::uint64_t file_size, bool seekable) {
  if (!seekable) return;
  // A 1 MiB file gives 4 + 2 = 6 slots, so a partial last stretch is covered too.
  const std::uint64_t slots = (file_size >> seek_slot_shift) + 2;
  if (slots >= max_seek_slots) return;
  allocate_slots(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(slots, max_seek_index_bytes / sizeof(seek_index_entry))));
}

// The memory must come zeroed: position 0 is what marks a slot empty.
void seek_index::allocate_slots(std::uint32_t slots) {
  slots_.items.reset(
      static_cast<seek_index_entry*>(heap::allocate_zeroed(slots, sizeof(seek_index_entry))));
  slots_.count = slots_.items ? slots : 0;
}

void seek_index::record(std::uint64_t tag_start, std::uint32_t stream_ms,
                        const stream_clock& before, bool from_start, std::int64_t offset,
                        const stream_grid& grid) {
  const std::uint64_t k = tag_start >> seek_slot_shift;
  if (k >= slots_.count) return;
  seek_index_entry& own = slots_[static_cast<std::uint32_t>(k)];
  // The probe's own tag is where the walk can tell whether the probe was right.
  if (from_start && own.probed && own.position == tag_start) {
    if (own.timestamp_ms != stream_ms && !disagreed_) {
      disagreed_ = true;
      disagreement_ = {tag_start, offset, grid};
    }
    own = {stream_ms, tag_start, before, false};
  }
  // A tag that shares its time with the tag before it (held below the line) is no place to
  // start from: a walk from it would miss that tag, which a seek to their time starts with.
  if (before.started && before.last_stream == stream_ms) {
    if (own.position == tag_start) own = {};
    return;
  }
  // Walking down from the tag's own slot fills the stretches that held no audio.
  for (auto slot = static_cast<std::uint32_t>(k); slots_[slot].position == 0; --slot) {
    slots_[slot] = {stream_ms, tag_start, before, !from_start};
    if (slot == 0) break;
  }
}

bool seek_index::take_disagreement(index_disagreement& out) {
  if (!disagreed_) return false;
  out = disagreement_;
  disagreed_ = false;
  return true;
}

void seek_index::drop_probes_from(std::uint64_t position) {
  for (std::uint32_t k = 0; k < slots_.count; ++k)
    if (slots_[k].probed && slots_[k].position >= position) slots_[k] = {};
}

void seek_index::record_probe(std::uint64_t tag_start, std::uint32_t stream_ms,
                              const stream_clock& before) {
  const std::uint64_t k = tag_start >> seek_slot_shift;
  if (k >= slots_.count || slots_[k].position != 0) return;
  if (before.started && before.last_stream == stream_ms) return;
  slots_[k] = {stream_ms, tag_start, before, true};
}

resume_point seek_index::last_at_or_before(std::uint32_t target_ms, std::uint64_t first_tag) const {
  resume_point start{first_tag, {}};
  for (std::uint32_t k = 0; k < slots_.count; ++k) {
    const seek_index_entry& slot = slots_[k];
    if (slot.position == 0) continue;
    if (slot.timestamp_ms > target_ms) break;
    start = {slot.position, slot.clock, slot.probed};
  }
  return start;
}

resume_point seek_index::last_before(std::uint64_t position, std::uint64_t first_tag,
                                     std::uint32_t& stream_ms) const {
  resume_point start{first_tag, {}};
  stream_ms = 0;
  const std::uint64_t last = std::min<std::uint64_t>(position >> seek_slot_shift, slots_.count);
  for (std::uint64_t k = last + 1; k-- > 0;) {
    if (k >= slots_.count) continue;
    const seek_index_entry& slot = slots_[static_cast<std::uint32_t>(k)];
    if (slot.position == 0 || slot.position > position) continue;
    stream_ms = slot.timestamp_ms;
    return {slot.position, slot.clock, slot.probed};
  }
  return start;
}

bool seek_index::first_after(std::uint64_t position, std::uint32_t target_ms,
                             std::uint64_t& found) const {
  for (std::uint64_t k = position >> seek_slot_shift; k < slots_.count; ++k) {
    const seek_index_entry& slot = slots_[static_cast<std::uint32_t>(k)];
    // Empty slots drop out here too, as their position is 0.
    if (slot.position <= position || slot.timestamp_ms <= target_ms) continue;
    found = slot.position;
    return true;
  }
  return false;
}

void seek_index::clear() {
  for (std::uint32_t k = 0; k < slots_.count; ++k)
    slots_[k] = {};
}

}  // namespace ostrandel
