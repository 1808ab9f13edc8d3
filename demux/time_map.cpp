#include "demux/time_map.h"

namespace ostrandel {

std::int64_t time_map::offset_at(std::uint64_t position) const noexcept {
  std::int64_t offset = 0;
  for (std::uint32_t k = 0; k < session_count && sessions[k].from <= position; ++k)
    offset = sessions[k].offset;
  return offset;
}

std::uint32_t time_map::floor_at(std::uint64_t position) const noexcept {
  std::uint32_t floor = 0;
  for (std::uint32_t k = 0; k < session_count && sessions[k].from <= position; ++k)
    floor = sessions[k].floor_ms;
  return floor;
}

std::uint64_t time_map::settled_through() const noexcept {
  return settled > 0 && settled <= point_count ? points[settled - 1].position : 0;
}

std::uint64_t time_map::last_point() const noexcept {
  return point_count > 0 ? points[point_count - 1].position : 0;
}

}  // namespace ostrandel
