#include "demux/script_data.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "demux/flv_format.h"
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

// Bytes from `p` to the end. Lengths read from the data are compared with this count, never
// added to `p` first: a 32-bit length could carry a pointer past the end, or wrap it.
std::size_t left(const std::uint8_t* p, const std::uint8_t* end) {
  return end > p ? static_cast<std::size_t>(end - p) : 0;
}

template <std::size_t n>
bool key_is(const char* key, std::size_t length, const char (&name)[n]) {
  return length == n - 1 && std::memcmp(key, name, n - 1) == 0;
}

// Kept out of the recursive function so that its text buffer is not part of every level's
// stack frame.
[[gnu::noinline]] void write_number(track_info& info, const char* key, std::size_t key_length,
                                    const std::uint8_t* payload) {
  const double value =
      std::bit_cast<double>(std::uint64_t{read_be32(payload)} << 32 | read_be32(payload + 4));
  char text[decimal_text_size];
  decimal_text(double_to_int64(value), text);
  if (key_is(key, key_length, "duration") || key_is(key, key_length, "lasttimestamp") ||
      key_is(key, key_length, "lastkeyframetimestamp")) {
    // The double itself, not its truncation: NaN never raises the length, +infinity does.
    if (info.track_length() < value) info.set_track_length(value);
  } else if (key_is(key, key_length, "audiodatarate")) {
    info.set_tech_field("bitrate", text);
  }
  info.add_meta_value(key, key_length, text, text_to_terminator);
}

struct parse_context {
  const std::uint8_t* end;
  track_info& info;
};

// `depth` counts the containers opened since the public entry, independently of `level`, so that
// the bound holds whatever level the caller starts from.
const std::uint8_t* parse_value(const parse_context& c, const std::uint8_t* p, bool keyed,
                                std::int32_t level, std::int32_t depth) {
  const char* key = nullptr;
  std::size_t key_length = 0;
  if (keyed) {
    if (left(p, c.end) < 2) return nullptr;
    key_length = read_be16(p);
    // The marker must follow the key inside the data.
    if (left(p, c.end) - 2 <= key_length) return nullptr;
    key = reinterpret_cast<const char*>(p + 2);
    p += 2 + key_length;
  } else if (left(p, c.end) < 1) {
    return nullptr;
  }

  const std::uint8_t marker = *p++;
  const std::size_t n = left(p, c.end);
  const bool written = keyed && level == 1;
  const std::int32_t inner = level < INT32_MAX ? level + 1 : level;

  switch (marker) {
    case marker_number:
      if (n < 8) return nullptr;
      if (written) write_number(c.info, key, key_length, p);
      return p + 8;

    case marker_boolean:
      if (n < 1) return nullptr;
      if (written)
        c.info.add_meta_value(key, key_length, *p ? "true" : "false", text_to_terminator);
      return p + 1;

    case marker_string: {
      if (n < 2) return nullptr;
      const std::uint32_t length = read_be16(p);
      if (n - 2 < length) return nullptr;
      if (written)
        c.info.add_meta_value(key, key_length, reinterpret_cast<const char*>(p + 2), length);
      return p + 2 + length;
    }

    case marker_ecma_array:
      if (n < 4) return nullptr;
      p += 4;  // the count is only a hint; the end marker closes the array
      [[fallthrough]];
    case marker_object:
      if (depth >= max_script_nesting) return nullptr;
      for (;;) {
        if (left(p, c.end) >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 9) return p + 3;
        p = parse_value(c, p, true, inner, depth + 1);
        if (!p) return nullptr;
      }

    case marker_strict_array: {
      if (n < 4) return nullptr;
      if (depth >= max_script_nesting) return nullptr;
      // Every element takes at least its marker byte, so a huge count fails at the data's end.
      std::uint32_t count = read_be32(p);
      p += 4;
      for (; count != 0; --count) {
        p = parse_value(c, p, false, inner, depth + 1);
        if (!p) return nullptr;
      }
      return p;
    }

    case marker_null:
    case marker_undefined:
    case marker_unsupported:
      return p;

    case marker_reference:
      return n < 2 ? nullptr : p + 2;

    case marker_date:
      return n < 10 ? nullptr : p + 10;

    case marker_long_string: {
      if (n < 4) return nullptr;
      if (n - 4 < read_be32(p)) return nullptr;
      return p + 4 + read_be32(p);
    }

    default:  // movieclip, a stray object end, XML, typed objects and unknown markers
      return nullptr;
  }
}

}  // namespace

const std::uint8_t* parse_script_value(const flv_demuxer& d, const std::uint8_t* at, bool keyed,
                                       std::int32_t level, track_info& info) {
  if (!at) return nullptr;
  const parse_context c{d.script_data_end, info};
  return parse_value(c, at, keyed, level, 0);
}

void parse_script_metadata(const flv_demuxer& d, track_info& info) {
  const std::uint8_t* data = d.script_data.get();
  if (!data || left(data, d.script_data_end) == 0 || data[0] != marker_string) return;
  parse_script_value(d, data + 1, true, 0, info);
}

}  // namespace ostrandel
