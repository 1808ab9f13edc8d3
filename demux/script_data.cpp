#include "demux/script_data.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "demux/byte_cursor.h"
#include "demux/numbers.h"

namespace ostrandel {
namespace {

enum : std::uint8_t {
  marker_number = 0,
  marker_boolean = 1,
  marker_string = 2,
  marker_object = 3,
  marker_null = 5,
  marker_undefined = 6,
  marker_reference = 7,
  marker_ecma_array = 8,
  marker_strict_array = 10,
  marker_date = 11,
  marker_long_string = 12,
  marker_unsupported = 13,
};

template <std::size_t n>
bool key_is(const char* key, std::size_t length, const char (&name)[n]) {
  return length == n - 1 && std::memcmp(key, name, n - 1) == 0;
}

// Kept out of the recursive function so that its text buffer is not part of every level's
// stack frame.
[[gnu::noinline]] void write_number(track_info& info, const char* key, std::size_t key_length,
                                    const std::uint8_t* payload, bool& gave_length, bool kept) {
  const double value =
      std::bit_cast<double>(std::uint64_t{read_be32(payload)} << 32 | read_be32(payload + 4));
  char text[number_text_size];
  number_text(value, text);
  if (key_is(key, key_length, "duration") || key_is(key, key_length, "lasttimestamp") ||
      key_is(key, key_length, "lastkeyframetimestamp")) {
    // The double itself, not its truncation. A value no FLV timestamp can count (0 from a pipe,
    // under a millisecond, 2^32 ms or more like GStreamer's 2^64 ns, infinity, NaN) is no length
    // at all.
    if (value >= 0.001 && value < 4294967.296) {
      if (info.track_length() < value) info.set_track_length(value);
      gave_length = true;
    }
  } else if (kept && key_is(key, key_length, "audiodatarate")) {
    info.set_tech_field("bitrate", text);
  }
  if (kept) info.add_meta_value(key, key_length, text, text_to_terminator);
}

// `depth` counts the containers opened since the public entry, independently of `level`, so that
// the bound holds whatever level the caller starts from. On success the cursor stands past the
// value; on failure where it stopped, which nobody looks at.
struct parse_context {
  track_info& info;
  bool gave_length = false;
  // onCuePoint's fields are in its "parameters" object: written as if at level 1.
  bool open_parameters = false;
  script_totals totals;

  // Whether a value of `key_length` and `text_length` bytes of text is kept; counts it.
  bool keeps(std::size_t key_length, std::size_t text_length) {
    ++totals.keys;
    totals.text_bytes += key_length + text_length;
    const bool kept = totals.keys <= max_script_keys && totals.text_bytes <= max_script_text_bytes;
    if (!kept) totals.limited = true;
    return kept;
  }
};

bool gives_length(const char* key, std::size_t key_length) {
  return key_is(key, key_length, "duration") || key_is(key, key_length, "lasttimestamp") ||
         key_is(key, key_length, "lastkeyframetimestamp");
}

bool parse_value(byte_cursor& c, parse_context& x, bool keyed, std::int32_t level,
                 std::int32_t depth) {
  track_info& info = x.info;
  const char* key = nullptr;
  std::uint32_t key_length = 0;
  if (keyed) {
    const std::uint8_t* key_bytes;
    if (!c.be16(key_length) || !c.take(key_length, key_bytes)) return false;
    key = reinterpret_cast<const char*>(key_bytes);
  }
  // The marker must follow the key inside the data.
  std::uint8_t marker;
  if (!c.u8(marker)) return false;
  const bool written = keyed && level == 1;
  const std::int32_t inner = level < INT32_MAX ? level + 1 : level;

  switch (marker) {
    case marker_number: {
      const std::uint8_t* payload;
      if (!c.take(8, payload)) return false;
      if (!written) return true;
      // Past the limits, a length is still taken.
      const bool kept = x.keeps(key_length, 8);
      if (kept || gives_length(key, key_length))
        write_number(info, key, key_length, payload, x.gave_length, kept);
      return true;
    }

    case marker_boolean: {
      std::uint8_t value;
      if (!c.u8(value)) return false;
      if (written && x.keeps(key_length, 5))
        info.add_meta_value(key, key_length, value ? "true" : "false", text_to_terminator);
      return true;
    }

    case marker_string: {
      std::uint32_t length;
      const std::uint8_t* text;
      if (!c.be16(length) || !c.take(length, text)) return false;
      if (written && x.keeps(key_length, length))
        info.add_meta_value(key, key_length, reinterpret_cast<const char*>(text), length);
      return true;
    }

    case marker_ecma_array:
      if (!c.skip(4)) return false;  // the count is only a hint; the end marker closes the array
      [[fallthrough]];
    case marker_object: {
      if (depth >= max_script_nesting) return false;
      const std::int32_t fields =
          written && x.open_parameters && key_is(key, key_length, "parameters") ? 1 : inner;
      while (!c.take_object_end())
        if (!parse_value(c, x, true, fields, depth + 1)) return false;
      return true;
    }

    case marker_strict_array: {
      std::uint32_t count;
      if (!c.be32(count)) return false;
      if (depth >= max_script_nesting) return false;
      // Every element takes at least its marker byte, so a huge count fails at the data's end.
      for (; count != 0; --count)
        if (!parse_value(c, x, false, inner, depth + 1)) return false;
      return true;
    }

    case marker_null:
    case marker_undefined:
    case marker_unsupported:
      return true;

    case marker_reference:
      return c.skip(2);

    case marker_date:
      return c.skip(10);

    case marker_long_string: {
      std::uint32_t length;
      return c.be32(length) && c.skip(length);
    }

    default:  // movieclip, a stray object end, XML, typed objects and unknown markers
      return false;
  }
}

}  // namespace

const std::uint8_t* parse_script_value(const flv_demuxer& d, const std::uint8_t* at, bool keyed,
                                       std::int32_t level, track_info& info) {
  if (!at) return nullptr;
  byte_cursor c{at, d.script.end};
  parse_context x{info, false, false, {}};
  return parse_value(c, x, keyed, level, 0) ? c.p : nullptr;
}

namespace {

// Reads an AMF0 string (marker, length, bytes) and says whether it is `name`.
template <std::size_t n>
bool take_string_named(byte_cursor& c, const char (&name)[n]) {
  std::uint8_t marker;
  std::uint32_t length;
  const std::uint8_t* text;
  return c.u8(marker) && marker == marker_string && c.be16(length) && c.take(length, text) &&
         key_is(reinterpret_cast<const char*>(text), length, name);
}

}  // namespace

bool is_metadata_script(const std::uint8_t* data, std::size_t size) {
  byte_cursor first{data, data + size};
  if (take_string_named(first, "onMetaData")) return true;
  byte_cursor framed{data, data + size};
  return take_string_named(framed, "@setDataFrame") && take_string_named(framed, "onMetaData");
}

bool parse_script_metadata(const flv_demuxer& d, track_info& info, script_totals* totals) {
  const std::uint8_t* data = d.script.data.get();
  if (!data) return false;
  byte_cursor c{data, d.script.end};
  // "@setDataFrame" names the call that carried the script: what it sets is the next pair.
  byte_cursor framed = c;
  if (take_string_named(framed, "@setDataFrame")) {
    byte_cursor inner = framed;
    if (take_string_named(inner, "onMetaData")) c = framed;
  }
  std::uint8_t marker;
  if (!c.u8(marker) || marker != marker_string) return false;
  parse_context x{info, false, false, {}};
  parse_value(c, x, true, 0, 0);
  if (totals) *totals = x.totals;
  return x.gave_length;
}

script_event parse_script_news(const std::uint8_t* data, std::uint32_t size, track_info& info) {
  byte_cursor c{data, data + size};
  byte_cursor framed = c;
  if (take_string_named(framed, "@setDataFrame")) c = framed;
  script_event kind = script_event::none;
  for (const auto& [name, event] :
       {std::pair{"onMetaData", script_event::metadata},
        std::pair{"onTextData", script_event::text}, std::pair{"onCuePoint", script_event::text}}) {
    byte_cursor named = c;
    std::uint8_t marker;
    std::uint32_t length;
    const std::uint8_t* text;
    if (named.u8(marker) && marker == marker_string && named.be16(length) &&
        named.take(length, text) && length == std::strlen(name) &&
        std::memcmp(text, name, length) == 0) {
      kind = event;
      c = named;
      break;
    }
  }
  if (kind == script_event::none) return kind;
  // The value after the name, its fields at level 1, as the opening reads onMetaData.
  parse_context x{info, false, false, {}};
  x.open_parameters = kind == script_event::text;
  // What was written before a fault stays, as in the opening.
  byte_cursor value = c;
  parse_value(value, x, false, 0, 0);
  return kind;
}

}  // namespace ostrandel
