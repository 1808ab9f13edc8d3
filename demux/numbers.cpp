/*
 * Writes numbers as zero-terminated decimal text: doubles within the signed 64-bit range take the
 * integer path, NaN is spelled out, and to_chars handles the rest.
 */
#include "demux/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ostrandel {

int decimal_text(std::int64_t v, char (&out)[decimal_text_size]) {
  // Work on the magnitude as unsigned so that -2^63 needs no special case.
  std::uint64_t magnitude =
      v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char digits[decimal_text_size];
  int n = 0;
  // Digits come out lowest first (120 gives 0, 2, 1) and are copied back reversed; testing last
  // gives zero its one digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  int len = 0;
  if (v < 0) out[len++] = '-';
  while (n)
    out[len++] = digits[--n];
  out[len] = '\0';
  return len;
}

int number_text(double v, char (&out)[number_text_size]) {
  if (std::isnan(v)) {
    std::memcpy(out, "nan", 4);
    return 3;
  }
  if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    char digits[decimal_text_size];
    // Truncation comes first, so -0.5 becomes 0 and shows without a sign.
    const int n = decimal_text(double_to_int64(v), digits);
    std::memcpy(out, digits, static_cast<std::size_t>(n) + 1);
    return n;
  }
  // to_chars spells infinities "inf" and "-inf" too.
  const std::to_chars_result r = std::to_chars(out, out + number_text_size - 1, v);
  *r.ptr = '\0';
  return static_cast<int>(r.ptr - out);
}

}  // namespace ostrandel
