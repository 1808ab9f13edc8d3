#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ostrandel::testing {

// Files whose time line a map made of probes would see wrong, made from ffmpeg's recordings
// (MP3 at 48 kHz, whose frames last whole milliseconds, so that the tag times carry the sample
// grid): a fall back between two probes, a short session first, a restart behind heavy video, a
// flapping publisher, damaged and standing timestamps, a wrap before a long run of zeros.
struct time_line_file {
  std::string name;
  std::function<std::string()> make;  // makes the file once per process; returns its path
  double seconds;                     // what the whole decode lasts, about
  // The time line the walk from the start gives is the whole decode's: where it is not yet,
  // the map must still agree with the walk.
  bool walk_is_exact = true;
  // Seek targets of interest besides a grid: inside short sessions, around restarts.
  std::vector<double> targets;
  // Seek targets from which the walk does not yet play exactly: where damaged timestamps
  // take the time of the tag before, not their frames'. There cold and warm seeks must agree.
  double inexact_from = -1, inexact_to = -1;
};

std::vector<time_line_file> time_line_files();

inline void PrintTo(const time_line_file& f, std::ostream* out) {
  *out << f.name;
}

}  // namespace ostrandel::testing
