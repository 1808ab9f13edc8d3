#pragma once

#include <cstdint>

namespace ostrandel {

// An audio timestamp that falls back by more than this is a restart (a second publishing
// session, a joined file, a 24-bit wrap), not jitter.
inline constexpr std::uint32_t restart_fallback_ms = 1000;
// A forward step larger than this is a gap in the recording, kept as real time but worth saying.
inline constexpr std::uint32_t gap_ms = 1000;

// What advance() made of a timestamp, for whoever watches the time line.
enum class clock_turn : std::uint8_t { none, restart, gap };

// Turns the audio tags' timestamps, as they come in file order, into one continuous stream time:
// - forward steps are kept as they are (a gap in a live recording is real time);
// - after a restart, time goes on from the previous tag's time plus one step (the last step
//   between audio tags, at most restart_fallback_ms);
// - a smaller fall back is held at the previous time, so stream time never goes backwards,
//   and a seek lands on the same tag whichever slot of the index it starts from.
// A file whose audio timestamps never fall back keeps them exactly.
struct stream_clock {
  bool started = false;
  std::uint32_t last_raw = 0;     // the previous audio tag's timestamp, as written (a held
                                  // tag does not move it)
  std::uint32_t last_stream = 0;  // and its stream time
  std::uint32_t step = 0;

  // The stream time of the next audio tag in file order. Meeting the same tag again (raw time
  // equal to the last one) gives the same time and leaves the clock as it was, so the state
  // kept with an index slot or a seek candidate resumes the walk there exactly.
  std::uint32_t advance(std::uint32_t raw);
  // The same, saying whether this is where the time line restarts or jumps forward.
  std::uint32_t advance(std::uint32_t raw, clock_turn& turn);
};

}  // namespace ostrandel
