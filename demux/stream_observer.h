#pragma once

#include <cstdint>

namespace ostrandel {

// What a file holds that is not clean: what the reader and the opening pass over, and what the
// check of a whole file adds (a duration that disagrees, a codec nothing plays).
enum class finding_code : std::uint8_t {
  damage,             // a stretch that is no tag record, searched past
  truncated,          // the file ends inside a tag
  joined,             // a second FLV header
  restart,            // audio time falls back: a new session, a 24-bit wrap
  gap,                // audio time jumps forward by more than a second, and stays there
  duration_mismatch,  // onMetaData's length is off the tags': by over a second, or a last frame
  no_duration,        // no usable length in the metadata
  late_start,         // the first frame played is not at time 0
  prev_tag_size,      // a PreviousTagSize field that does not name the tag before it
  side_tracks,        // an Enhanced FLV tag beside the played track, passed over
  unsupported_codec,  // nothing plays the stream
  no_audio,           // no audio tag at all
  bad_size,           // a DataSize what follows does not confirm: the next record lies inside it
  oversized,          // an audio tag larger than any writer makes, passed over
  script_limit,       // onMetaData holds more keys or text than is kept
};
inline constexpr int finding_code_count = 15;

enum class finding_level : std::uint8_t { info, warning, error };

constexpr finding_level level_of(finding_code code) {
  switch (code) {
    case finding_code::damage:
    case finding_code::truncated:
    case finding_code::no_audio:
    case finding_code::bad_size:
      return finding_level::error;
    case finding_code::joined:
    case finding_code::oversized:
    case finding_code::restart:
    case finding_code::gap:
    case finding_code::duration_mismatch:
    case finding_code::unsupported_codec:
      return finding_level::warning;
    default:
      return finding_level::info;
  }
}

// One finding, as the place that meets it tells it. `value` holds the code's numbers:
//   damage: bytes skipped; truncated: bytes missing; restart: the timestamps before and after,
//   as written; gap: the jump in ms; duration_mismatch: metadata and tags, in seconds;
//   late_start: the first frame's ms; prev_tag_size: the field, and the size it should say;
//   side_tracks: the track's id (-1 when its layout does not say); bad_size: the DataSize, and
//   the size the next record found gives the tag; oversized: the tag's DataSize; script_limit:
//   the keys and the bytes of text the script holds.
// `text` is a static text: the codec's name where one is concerned, or null.
struct stream_finding {
  finding_code code;
  finding_level level;
  std::uint64_t offset = 0;  // of the tag record or stretch concerned, from the file's start
  bool timed = false;
  std::uint32_t stream_ms = 0;  // on the stream clock's line, when timed
  double value[2] = {0, 0};
  const char* text = nullptr;
};

inline stream_finding make_finding(finding_code code, std::uint64_t offset) {
  return {code, level_of(code), offset};
}

// Whoever listens to the reader and the opening: a function and its context, both null when
// nobody does. Telling then costs a test of one pointer.
struct stream_observer {
  void (*listener)(void* context, const stream_finding& finding) = nullptr;
  void* context = nullptr;

  explicit operator bool() const noexcept { return listener != nullptr; }
  void tell(const stream_finding& finding) const {
    if (listener) listener(context, finding);
  }
};

}  // namespace ostrandel
