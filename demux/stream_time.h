#pragma once

#include <cstdint>

namespace ostrandel {

// The largest step between two audio tags that is a step and not a gap, and, for files that
// cannot be looked ahead in, the least fall back that is a restart rather than jitter.
inline constexpr std::uint32_t restart_fallback_ms = 1000;
// How many of the following audio tags must stay on a fall back's or a jump's side for it to be
// real: one damaged timestamp, or two or three in a row, never bends the time line.
inline constexpr int confirming_tags = 3;

// How far from its tag's time a payload's place on the frame grid may lie: the tag's time rounded
// to the millisecond, and a restart's time going on within a millisecond of where the frames
// before it end.
inline constexpr double grid_reach_ms = 2.0;
// The whole decode's time, exactly, in ticks of 1/705,600,000 s: every sample at every rate FLV
// audio comes in (8, 11.025, 16, 22.05, 44.1, 48 kHz and their multiples) is a whole number of
// them, so where a stretch starts on the whole decode's sample line is counted without rounding.
inline constexpr std::uint64_t grid_ticks_per_ms = 705600;

// What an audio tag's timestamp, as written, does to the time line.
enum class clock_event : std::uint8_t {
  first,      // the first audio tag: time zero of the line
  forward,    // on by at most restart_fallback_ms
  jump,       // on by more: a gap, or a damaged timestamp
  standing,   // the same as the last one
  fall_back,  // back: a restart, a join, a 24-bit wrap, or a damaged timestamp
};

// Where a stretch's frame grid starts, in ticks of stream time: the exact end of the frames
// before it, the samples the whole decode put out before the stretch. Until a new session lays
// one of its own, the grid is time zero's (the stream's, which the clock does not hold).
struct stream_grid {
  bool own = false;
  std::uint64_t ticks = 0;

  // The grid's start in stream time, milliseconds, time zero's being `zero_ms`.
  double start_ms(double zero_ms) const noexcept {
    return own ? static_cast<double>(ticks) / grid_ticks_per_ms : zero_ms;
  }
  bool operator==(const stream_grid&) const = default;
};

// Turns the audio tags' timestamps, as they come in file order, into one continuous stream time
// that never goes backwards:
// - forward steps and confirmed jumps are kept as they are (a gap in a live recording is real
//   time); a jump that the following tags do not confirm is a damaged timestamp and keeps the
//   time of the tag before (where the reader looked ahead, it then moves that on by the tag
//   before's own duration: held_on);
// - after a confirmed fall back (a restart), time goes on from the previous tag's time plus one
//   step (the last step between audio tags, at most restart_fallback_ms); one that is not
//   confirmed is held at the previous time, as a damaged jump is;
// - while no step has been seen, timestamps that stand still advance by each tag's own
//   duration, so that a writer that never set them still gives a time line; once one is seen, a
//   standing timestamp that is confirmed (a new session's first frame on the last one's time)
//   goes on as at a restart, one the next tag stands on too begins such a run (a session whose
//   timestamps stand still), and one that is neither stands;
// - a run that the timestamps leave while the line lies more than restart_fallback_ms behind it
//   (timestamps that stood still, then count from where they stood) goes on from the run's end:
//   the line is taken up there, as at a restart, rather than waited for.
// Whether a fall back, jump or standing run is confirmed is the caller's to say: the reader looks
// ahead where the file lets it. The state is all there is: a walk entered with the clock as it
// stood before a tag goes on exactly as one that came from the start.
struct stream_clock {
  bool started = false;
  bool in_run = false;            // the last tag stood still and was given its own time
  std::uint32_t last_raw = 0;     // the time line's last timestamp, as written
  std::uint32_t last_stream = 0;  // the stream time last given out
  std::uint32_t line = 0;         // the line's stream time at last_raw (last_stream, but for runs)
  std::uint32_t step = 0;
  std::uint32_t run_us = 0;               // a standing run's time below the millisecond
  std::uint32_t last_duration_us = 0;     // the last audio tag's own duration; 0 when unknown
  std::uint64_t last_duration_ticks = 0;  // the same, exactly (grid_ticks_per_ms)
  stream_grid grid;                       // the current stretch's

  clock_event event_of(std::uint32_t raw) const noexcept;
  // The stream time of the next audio tag in file order. `confirmed` says, for a fall back or a
  // jump, that the following tags stay on its side, and for a standing timestamp before any step
  // that the next one stands still too (a run once begun goes on without it), after one that it
  // starts a new session. `stands_on`, for a standing timestamp after a step, that the next
  // stands still too: a run begins.
  std::uint32_t advance(std::uint32_t raw, bool confirmed, bool stands_on = false) noexcept;
  // After advance held a damaged timestamp that the following tags showed to be one: its frame
  // follows the tag before by that tag's own duration, where known, and the line waits where
  // it was. Not for a stream that cannot be looked ahead in, where the same tag may be met
  // again and must change nothing.
  std::uint32_t held_on() noexcept;
  // After the tag that advance() gave a new session's time, `before` the clock before it: the
  // session lays its grid where the frames before it end (the last tag's place on its grid, by
  // its own duration, plus that duration), where that lies within grid_reach_ms of the time the
  // session was given; otherwise, or where the last tag's duration is unknown, the grid goes on.
  // `zero_ticks` is time zero's stream time in ticks, where the first grid starts.
  void lay_grid(const stream_clock& before, std::uint64_t zero_ticks) noexcept;
  // The stream time's distance from the timestamps as written, on the current line.
  std::int64_t offset() const noexcept { return std::int64_t{line} - std::int64_t{last_raw}; }
};

// The rule for files that cannot be looked ahead in: a fall back of more than
// restart_fallback_ms is a restart, every jump is real, standing timestamps stand.
bool confirmed_without_looking(const stream_clock& clock, clock_event e,
                               std::uint32_t raw) noexcept;

}  // namespace ostrandel
