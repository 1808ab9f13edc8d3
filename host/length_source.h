#pragma once

#include <cstdint>

#include "host/service.h"

namespace ostrandel {

// Not the player's: a question of our own that the stand-in player's command asks an input
// instance, and the real player never does.

// Where a track's length came from.
enum length_source : std::uint32_t {
  length_source_none = 0,      // no length
  length_source_metadata = 1,  // onMetaData's duration (or its last timestamps)
  length_source_tags = 2,      // the audio tags' timestamps
};

// Asked of an input instance; it answers with an object of its own (it cannot be this interface
// itself as well), which keeps the instance alive while it is held.
class track_length_source : public service_base {
 public:
  static constexpr guid class_guid = make_guid("{B6F1D2A4-3C57-4E9A-8D21-6A0F5C7E9B13}");

  // Where the length the instance last gave to fill_track_info came from; none before that.
  virtual std::uint32_t source() = 0;

 protected:
  ~track_length_source() = default;
};

}  // namespace ostrandel
