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

// Room for number_text's longest text ("-2.2250738585072014e-308") and its terminating zero.
inline constexpr int number_text_size = 32;

// The text a number of the script data shows as: within the signed 64-bit range, the decimal
// text of its truncation; "nan", "inf" and "-inf"; beyond the range, the shortest decimal text
// that reads back as the same double ("1e+300"). Returns its length.
int number_text(double v, char (&out)[number_text_size]);

}  // namespace ostrandel
