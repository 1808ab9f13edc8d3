#include "demux/numbers.h"

namespace ostrandel {

int decimal_text(std::int64_t v, char (&out)[decimal_text_size]) {
  // Work on the magnitude as unsigned so that -2^63 needs no special case.
  std::uint64_t magnitude =
      v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char digits[decimal_text_size];
  int n = 0;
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

}  // namespace ostrandel
