#include "demux/stream_time.h"

#include <algorithm>

namespace ostrandel {
namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

}  // namespace

clock_event stream_clock::event_of(std::uint32_t raw) const noexcept {
  if (!started) return clock_event::first;
  if (raw == last_raw) return clock_event::standing;
  if (raw < last_raw) return clock_event::fall_back;
  return raw - last_raw > restart_fallback_ms ? clock_event::jump : clock_event::forward;
}

std::uint32_t stream_clock::held_on() noexcept {
  // The frame is there though its timestamp is not: it follows the tag before by that tag's
  // own duration, where known, and the line waits where it was.
  if (last_duration_us != 0) {
    const std::uint64_t us = std::uint64_t{run_us} + last_duration_us;
    last_stream = saturating_add(last_stream, static_cast<std::uint32_t>(us / 1000));
    run_us = static_cast<std::uint32_t>(us % 1000);
  }
  return last_stream;
}

std::uint32_t stream_clock::advance(std::uint32_t raw, bool confirmed, bool stands_on) noexcept {
  switch (event_of(raw)) {
    case clock_event::first:
      started = true;
      last_raw = line = last_stream = raw;
      return raw;
    case clock_event::jump:
      if (!confirmed) return last_stream;
      [[fallthrough]];
    case clock_event::forward: {
      const std::uint32_t delta = raw - last_raw;
      line = saturating_add(line, delta);
      if (in_run && last_duration_us != 0) {
        // Where the run ends: its last tag's time and own duration.
        const std::uint64_t end_us = std::uint64_t{last_stream} * 1000 + run_us + last_duration_us;
        const std::uint32_t end =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(end_us / 1000, UINT32_MAX));
        if (end > line && end - line > restart_fallback_ms) line = end;
      }
      // After a standing run the line may still lie behind the time given out.
      last_stream = std::max(line, last_stream);
      if (delta <= restart_fallback_ms) step = delta;
      last_raw = raw;
      in_run = false;
      run_us = 0;
      return last_stream;
    }
    case clock_event::standing:
      if (step != 0 && !in_run && !stands_on) {
        // A new session's first frame on the last one's time: time goes on as at a restart.
        if (confirmed) last_stream = line = saturating_add(last_stream, step);
        return last_stream;
      }
      if (last_duration_us != 0 && (in_run || confirmed || stands_on)) {
        const std::uint64_t us = std::uint64_t{run_us} + last_duration_us;
        last_stream = saturating_add(last_stream, static_cast<std::uint32_t>(us / 1000));
        run_us = static_cast<std::uint32_t>(us % 1000);
        in_run = true;
      }
      return last_stream;
    case clock_event::fall_back:
      if (!confirmed) return last_stream;
      last_stream = line = saturating_add(last_stream, step);
      last_raw = raw;
      in_run = false;
      run_us = 0;
      return last_stream;
  }
  return last_stream;
}

void stream_clock::lay_grid(const stream_clock& before, std::uint64_t zero_ticks) noexcept {
  const std::uint64_t frame = before.last_duration_ticks;
  if (frame == 0) return;
  const std::int64_t origin =
      static_cast<std::int64_t>(before.grid.own ? before.grid.ticks : zero_ticks);
  const std::int64_t last = std::int64_t{before.last_stream} * std::int64_t{grid_ticks_per_ms};
  const auto f = static_cast<std::int64_t>(frame);
  const auto reach = static_cast<std::int64_t>(grid_reach_ms * grid_ticks_per_ms);
  // The last tag's place: the nearest grid point where one lies within reach, else its time.
  const std::int64_t from = last - origin;
  const std::int64_t n = from >= 0 ? (from + f / 2) / f : -((f / 2 - from) / f);
  const std::int64_t on = n * f;
  const std::int64_t place = (on > from ? on - from : from - on) <= reach ? origin + on : last;
  const std::int64_t end = place + f;
  const std::int64_t given = std::int64_t{last_stream} * std::int64_t{grid_ticks_per_ms};
  if (end < 0 || (end > given ? end - given : given - end) > reach) return;
  grid = {true, static_cast<std::uint64_t>(end)};
}

bool confirmed_without_looking(const stream_clock& clock, clock_event e,
                               std::uint32_t raw) noexcept {
  // Falling back by exactly 1000 ms is not confirmed.
  if (e == clock_event::fall_back) return clock.last_raw - raw > restart_fallback_ms;
  return e != clock_event::standing;
}

}  // namespace ostrandel
