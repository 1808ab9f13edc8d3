#pragma once

#include <cstdint>

namespace ostrandel {

// A class or interface identifier. Written in code as its braced text so the value can be
// compared with what the player documents, e.g. make_guid("{436547FC-C4EF-...}").
struct guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];

  friend constexpr bool operator==(const guid& a, const guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.data4[i] != b.data4[i]) return false;
    return true;
  }
};

namespace guid_detail {
constexpr unsigned hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  throw "bad hex digit in guid text";  // not a constant expression: compile error
}
constexpr std::uint32_t hex(const char* p, int digits) {
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i)
    v = v << 4 | hex_digit(p[i]);
  return v;
}
}  // namespace guid_detail

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" to a guid, at compile time.
consteval guid make_guid(const char (&t)[39]) {
  if (t[0] != '{' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-' || t[37] != '}')
    throw "malformed guid text";
  guid g{guid_detail::hex(t + 1, 8),
         static_cast<std::uint16_t>(guid_detail::hex(t + 10, 4)),
         static_cast<std::uint16_t>(guid_detail::hex(t + 15, 4)),
         {}};
  g.data4[0] = static_cast<std::uint8_t>(guid_detail::hex(t + 20, 2));
  g.data4[1] = static_cast<std::uint8_t>(guid_detail::hex(t + 22, 2));
  for (int i = 0; i < 6; ++i)
    g.data4[2 + i] = static_cast<std::uint8_t>(guid_detail::hex(t + 25 + 2 * i, 2));
  return g;
}

}  // namespace ostrandel
