/*
 * Scans the sorted sessions for a position's offset.
 */
#include "demux/time_map.h"

namespace ostrandel {

std::int64_t time_map::offset_at(std::uint64_t position) const noexcept {
  std::int64_t offset = 0;
  // A position equal to `from` already takes that session's offset.
  for (std::uint32_t k = 0; k < session_count && sessions[k].from <= position; ++k)
    offset = sessions[k].offset;
  return offset;
}

}  // namespace ostrandel
