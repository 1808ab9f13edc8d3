#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demux/flv_demuxer.h"
#include "host/track_info.h"

namespace ostrandel {

// The track information a stream changes while it plays: a script tag met among the packets
// (onMetaData sent again with the next song, onTextData or onCuePoint with a title or artist)
// is told to the player once, at the block where it takes effect.
class running_metadata {
 public:
  // Most fields one report holds, and the longest value kept.
  static constexpr std::size_t most_fields = 256;
  static constexpr std::size_t longest_value = 4096;

  // A block is being decoded: its first packet has stream time `ms`; or, silence for time lost
  // at its front, its first sample stands at `ms` on the stream's time line.
  void block_begins(double ms) noexcept;
  // After each packet read: takes the script tags the reader kept on the way to it; the packet
  // (stream time `ms`) is where they take effect.
  void take(flv_demuxer& d, double ms);
  // Forgets what was not told: a seek or a restart plays elsewhere.
  void forget(flv_demuxer& d) noexcept;

  // Once per change: writes the new fields into `info` (replacing the old values) and sets
  // `timestamp_delta` to the seconds from the start of the last block to where they take
  // effect. False when nothing changed since the last report.
  bool report(track_info& info, double& timestamp_delta);

 private:
  struct field {
    std::string name;
    std::string value;
    bool technical = false;
  };
  void keep(const char* name, std::size_t name_length, const char* value, std::size_t value_length,
            bool technical);

  std::vector<field> fields_;
  bool changed_ = false;
  double block_ms_ = 0;
  double effect_ms_ = 0;
};

}  // namespace ostrandel
