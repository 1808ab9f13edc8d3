#pragma once

#include <cstdint>

namespace ostrandel {

// Every double the component turns into an integer goes through here: truncation toward zero
// into a signed 64-bit integer; NaN, infinities and values outside the signed 64-bit range
// give -2^63.
constexpr std::int64_t double_to_int64(double v) {
  // 2^63 is exactly representable; the range check also rejects NaN.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// Room for the decimal text of any signed 64-bit value and its terminating zero.
inline constexpr int decimal_text_size = 21;

// The decimal text of `v` ("-" and digits, no leading zeros; "0" for zero) into `out`.
// Returns its length.
int decimal_text(std::int64_t v, char (&out)[decimal_text_size]);

}  // namespace ostrandel
