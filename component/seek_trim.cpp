#include "component/seek_trim.h"

#include <cmath>

#include "demux/numbers.h"

namespace ostrandel {

double sample_place(double ms, std::uint32_t count, std::uint32_t rate) noexcept {
  const double at = ms * rate / 1000.0;
  const double nearest = std::round(at);
  if (count == 0 || !(std::fabs(at) < 1e15)) return nearest;
  const double grid = std::round(at / count) * count;
  return std::fabs(grid - at) <= grid_reach_ms * rate / 1000.0 ? grid : nearest;
}

double samples_into(double target_ms, double tag_ms, double zero_ms, double grid_ms,
                    std::uint32_t count, std::uint32_t lead, std::uint32_t rate, bool on_grid,
                    std::uint32_t pre_skip, std::uint32_t early_ms) noexcept {
  if (on_grid) {
    const double from_grid = tag_ms - grid_ms + (tag_ms > zero_ms ? early_ms : 0);
    return std::round((target_ms - grid_ms) * rate / 1000.0) -
           sample_place(from_grid, count + lead, rate) + pre_skip - lead;
  }
  return (target_ms - tag_ms) * rate / 1000.0 + pre_skip - lead;
}

std::uint32_t pre_skip_through(const setup_history& h) noexcept {
  std::uint32_t samples = h.kept(0).pre_skip;
  for (std::uint32_t k = 1; k <= h.in_force_index(); ++k) {
    const codec_setup& s = h.kept(k);
    if (s.played && !s.same_as(h.kept(k - 1))) samples += s.pre_skip;
  }
  return samples;
}

std::uint64_t sample_number(double ms, std::uint32_t rate) noexcept {
  const double at = std::round(ms * rate / 1000.0);
  if (at != at || at >= 1.8e19) return UINT64_MAX;
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

void seek_trim::start(const seek_start& s, const sample_line& line) noexcept {
  active_ = true;
  pre_roll_ = s.from < s.landing;
  landing_ = s.landing;
  target_tag_ = s.target_tag;
  target_ms_ = s.target_ms;
  line_ = line;
  carried_ = false;
  replay_ = s.replay;
  counted_ = false;
}

std::uint32_t seek_trim::to_drop(std::uint64_t tag_end, double tag_ms, std::uint32_t count,
                                 std::uint32_t rate, std::uint32_t lead,
                                 std::optional<double> grid_ms) noexcept {
  if (!active_ || count == 0) return 0;
  if (replay_) {
    if (!counted_) replay_left_ = sample_number(target_ms_ - line_.zero_ms, rate);
    counted_ = true;
    if (replay_left_ >= count) {
      replay_left_ -= count;
      return count;
    }
    active_ = false;
    return static_cast<std::uint32_t>(replay_left_);
  }
  // A tag ends at or before the record of the target's tag only when it comes before it.
  if (tag_end <= target_tag_) return count;
  // Past any time the target is +infinity, or NaN at a rate of 0: all is dropped.
  double into = samples_into(target_ms_, tag_ms, line_.zero_ms, grid_ms.value_or(line_.zero_ms),
                             count, lead, rate, line_.on_grid, line_.pre_skip, line_.early_ms);
  if (carried_ && carried_into_ < into - grid_reach_ms * rate / 1000.0) into = carried_into_;
  // Past the end of the block (the target lies beyond the stream, or in a gap after this
  // tag's samples); NaN, from a rate of 0 and a target past any time, likewise.
  if (!(into + 0.5 < count)) {
    carried_ = true;
    carried_into_ = into - count;
    return count;
  }
  active_ = false;
  return into > 0 ? static_cast<std::uint32_t>(double_to_int64(into + 0.5)) : 0;
}

}  // namespace ostrandel
