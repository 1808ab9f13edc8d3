#pragma once

#include <cstddef>
#include <cstdint>

#include "demux/flv_format.h"

namespace ostrandel {

// A bounded reader over bytes (AMF0 values, ExHeader audio tags): two pointers, and every read
// checks that its bytes are there before it moves. Lengths read from the data are compared with
// what is left, never added to the pointer first, so a 32-bit length can neither carry it past the
// end nor wrap it.
struct byte_cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;

  std::size_t left() const { return end > p ? static_cast<std::size_t>(end - p) : 0; }

  // The next `n` bytes, in `out`; false (and nothing moved) when fewer are left.
  bool take(std::size_t n, const std::uint8_t*& out) {
    if (left() < n) return false;
    out = p;
    p += n;
    return true;
  }
  bool skip(std::size_t n) {
    const std::uint8_t* ignored;
    return take(n, ignored);
  }
  bool u8(std::uint8_t& v) {
    const std::uint8_t* b;
    if (!take(1, b)) return false;
    v = b[0];
    return true;
  }
  bool be16(std::uint32_t& v) {
    const std::uint8_t* b;
    if (!take(2, b)) return false;
    v = read_be16(b);
    return true;
  }
  bool be32(std::uint32_t& v) {
    const std::uint8_t* b;
    if (!take(4, b)) return false;
    v = read_be32(b);
    return true;
  }
  // The object end marker 0x00 0x00 0x09 comes next; it is consumed when it does.
  bool take_object_end() {
    if (left() < 3 || p[0] != 0 || p[1] != 0 || p[2] != 9) return false;
    p += 3;
    return true;
  }
};

}  // namespace ostrandel
