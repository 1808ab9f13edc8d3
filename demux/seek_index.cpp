#include "demux/seek_index.h"

#include <algorithm>

namespace ostrandel {
namespace {

constexpr std::uint64_t max_seek_slots = 268435455;  // 2^28 - 1
// Past this many slots (a file of about 170 GiB, or a host that reports 2^45 bytes) the index is
// cut, and seeks beyond its last slot walk on from there.
constexpr std::uint64_t max_seek_index_bytes = std::uint64_t{16} << 20;

}  // namespace

void seek_index::allocate_for(std::uint64_t file_size, bool seekable) {
  if (!seekable) return;
  const std::uint64_t slots = (file_size >> seek_slot_shift) + 2;
  if (slots >= max_seek_slots) return;
  allocate_slots(static_cast<std::uint32_t>(
      std::min<std::uint64_t>(slots, max_seek_index_bytes / sizeof(seek_index_entry))));
}

void seek_index::allocate_slots(std::uint32_t slots) {
  slots_.items.reset(
      static_cast<seek_index_entry*>(heap::allocate_zeroed(slots, sizeof(seek_index_entry))));
  slots_.count = slots_.items ? slots : 0;
}

void seek_index::record(std::uint64_t tag_start, std::uint32_t stream_ms,
                        const stream_clock& clock) {
  const std::uint64_t k = tag_start >> seek_slot_shift;
  if (k >= slots_.count) return;
  // Walking down from the tag's own slot fills the stretches that held no audio.
  for (auto slot = static_cast<std::uint32_t>(k); slots_[slot].position == 0; --slot) {
    slots_[slot] = {stream_ms, tag_start, clock.last_raw, clock.step};
    if (slot == 0) break;
  }
}

resume_point seek_index::last_at_or_before(std::uint32_t target_ms, std::uint64_t first_tag) const {
  resume_point start{first_tag, {}};
  for (std::uint32_t k = 0; k < slots_.count; ++k) {
    const seek_index_entry& slot = slots_[k];
    if (slot.position == 0 || slot.timestamp_ms > target_ms) break;
    start = {slot.position, clock_of(slot)};
  }
  return start;
}

resume_point seek_index::furthest(std::uint64_t first_tag) const {
  resume_point start{first_tag, {}};
  for (std::uint32_t k = 0; k < slots_.count && slots_[k].position != 0; ++k)
    start = {slots_[k].position, clock_of(slots_[k])};
  return start;
}

void seek_index::clear() {
  for (std::uint32_t k = 0; k < slots_.count; ++k)
    slots_[k] = {};
}

}  // namespace ostrandel
