#pragma once

#include <cstddef>
#include <cstdint>

#include "demux/flv_demuxer.h"
#include "host/track_info.h"

namespace ostrandel {

// Containers (objects, ECMA arrays, strict arrays) that may enclose one another, counted from the
// call, the onMetaData array included. Every level is a stack frame of the parser (under 100
// bytes in the 32-bit build) and the module runs on whatever stack the player's thread has, 1 MiB
// by default; real scripts nest two or three deep. One more fails like malformed data.
inline constexpr std::int32_t max_script_nesting = 256;

// Reads the AMF0 value at `at` (preceded by its 2-byte-length key when `keyed`) and writes it into
// `info` when it is a keyed number, boolean or string at level 1. Returns the position just past
// the value, or null when the value is malformed, truncated or nested too deep. Never reads at or
// past d.script_data_end and never raises on bad data; exceptions from `info` pass through.
const std::uint8_t* parse_script_value(const flv_demuxer& d, const std::uint8_t* at, bool keyed,
                                       std::int32_t level, track_info& info);

// What of onMetaData reaches the track information, whatever the script holds: the first
// max_script_keys keyed values, within max_script_text_bytes of their keys' and values' text.
// Past either, the parse goes on (in the same linear pass) only for the keys that give the
// length. Real scripts hold a few dozen keys; the keyframe index is arrays inside one.
inline constexpr std::uint32_t max_script_keys = 1024;
inline constexpr std::uint32_t max_script_text_bytes = 64 * 1024;

// How much a script held, for the check.
struct script_totals {
  std::uint64_t keys = 0;        // keyed values at the top level
  std::uint64_t text_bytes = 0;  // their keys' and values' text
  bool limited = false;          // some were not kept
};

// The track-information entry: when the kept script data starts with an AMF0 string (the event
// name, normally onMetaData), reads the value that follows it with that name as its key. The
// form streaming servers write, "@setDataFrame" then "onMetaData" then the value, is read as if
// "onMetaData" came first. What was written before a malformed value stays. True when a length
// key gave the track a length (at least a millisecond, less than 2^32 ms).
bool parse_script_metadata(const flv_demuxer& d, track_info& info, script_totals* totals = nullptr);

// What a script tag met while playing is to the track.
enum class script_event { none, metadata, text };

// A script tag's `size` bytes of data met while playing: onMetaData (also behind
// "@setDataFrame") writes its fields into `info` as the opening's does, onTextData and onCuePoint
// theirs (onCuePoint's "parameters" object as if its fields were the value's own), and another
// script writes nothing. Never reads past the data and never raises on bad data.
script_event parse_script_news(const std::uint8_t* data, std::uint32_t size, track_info& info);

// Enough of a script tag's first bytes to tell its name: "@setDataFrame" then "onMetaData",
// each an AMF0 string.
inline constexpr std::uint32_t script_name_probe_size = 29;

// Whether a script tag whose first `size` bytes are `data` is onMetaData: it starts with the
// string "onMetaData", or with "@setDataFrame" followed by "onMetaData".
bool is_metadata_script(const std::uint8_t* data, std::size_t size);

}  // namespace ostrandel
