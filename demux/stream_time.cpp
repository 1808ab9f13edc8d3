#include "demux/stream_time.h"

namespace ostrandel {
namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

}  // namespace

std::uint32_t stream_clock::advance(std::uint32_t raw) {
  clock_turn ignored;
  return advance(raw, ignored);
}

std::uint32_t stream_clock::advance(std::uint32_t raw, clock_turn& turn) {
  turn = clock_turn::none;
  std::uint32_t stream;
  if (!started) {
    stream = raw;
    started = true;
  } else if (raw >= last_raw) {
    const std::uint32_t delta = raw - last_raw;
    stream = saturating_add(last_stream, delta);
    if (delta != 0 && delta <= restart_fallback_ms) step = delta;
    if (delta > gap_ms) turn = clock_turn::gap;
  } else if (last_raw - raw > restart_fallback_ms) {
    stream = saturating_add(last_stream, step);
    turn = clock_turn::restart;
  } else {
    // Held: the later tags count on from the highest time met, so jitter adds no drift.
    return last_stream;
  }
  last_raw = raw;
  last_stream = stream;
  return stream;
}

}  // namespace ostrandel
