/*
 * Answers position lookups on the time map and records the byte ranges its walks covered. The
 * session lookups share one scan, which relies on `sessions` being sorted by `from`.
 */
#include "demux/time_map.h"

#include <algorithm>

namespace ostrandel {

std::int64_t time_map::offset_at(std::uint64_t position) const noexcept {
  std::int64_t offset = 0;
  // The last session starting at or before `position` wins: with starts 0 and 500, position 500
  // already takes the second.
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

stream_grid time_map::grid_at(std::uint64_t position) const noexcept {
  stream_grid grid;
  for (std::uint32_t k = 0; k < session_count && sessions[k].from <= position; ++k)
    grid = sessions[k].grid;
  return grid;
}

std::uint64_t time_map::settled_through() const noexcept {
  // `settled` counts points, so 3 settled points give `points[2]`; an empty map gives 0.
  return settled > 0 && settled <= point_count ? points[settled - 1].position : 0;
}

std::uint64_t time_map::last_point() const noexcept {
  return point_count > 0 ? points[point_count - 1].position : 0;
}

void time_map::note_walk(std::uint64_t from, std::uint64_t to) noexcept {
  if (!spans || to <= from) return;
  map_span* into = nullptr;
  for (std::uint32_t k = 0; k < span_count && !into; ++k)
    if (spans[k].from <= to && from <= spans[k].to) into = &spans[k];
  if (!into && span_count < spans.count) {
    spans[span_count++] = {from, to};
    return;
  }
  // Joined with the one it meets, or, with no room left, the last: a span made larger only
  // walks where a probe would have served.
  if (!into) into = &spans[span_count - 1];
  // Only the first span met grows, so spans may overlap; `walked_over` needs no order among them.
  into->from = std::min(into->from, from);
  into->to = std::max(into->to, to);
}

bool time_map::walked_over(std::uint64_t position) const noexcept {
  for (std::uint32_t k = 0; k < span_count; ++k)
    if (spans[k].from < position && position < spans[k].to) return true;
  return false;
}

}  // namespace ostrandel
