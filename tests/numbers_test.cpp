/*
 * Checks how doubles become 64-bit integers and how both become text, using tables that lean on
 * the edges of the int64 range. The text functions fill a caller's buffer and return a length, so
 * each row checks the characters and the count.
 */
#include "demux/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace ostrandel {
namespace {

// INT64_MIN is a real result for -2^63 and also the answer for NaN, infinities and values out of
// range, so the result alone cannot tell these apart.
TEST(numbers, double_to_int64_truncates_and_maps_the_unrepresentable_to_min) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double in;
    std::int64_t out;
  } cases[] = {
      {12.75, 12},
      {-3.9, -3},
      {1.9, 1},
      {-0.5, 0},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {-9223372036854775808.0, INT64_MIN},
      {9223372036854775808.0, INT64_MIN},   // 2^63
      {-9223372036854777856.0, INT64_MIN},  // the next double below -2^63
      {inf, INT64_MIN},
      {-inf, INT64_MIN},
      {std::nan(""), INT64_MIN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(double_to_int64(c.in), c.out) << c.in;
}

TEST(numbers, decimal_text_of_signed_64_bit_values) {
  struct {
    std::int64_t in;
    const char* out;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-3, "-3"},
      {1411, "1411"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    // INT64_MIN gives the longest text, 20 characters, so the buffer needs at least 21 bytes with
    // the terminator.
    char text[decimal_text_size];
    const int len = decimal_text(c.in, text);
    EXPECT_STREQ(text, c.out);
    EXPECT_EQ(len, static_cast<int>(std::strlen(c.out)));
  }
}

// Values that fit int64 print as the truncated integer, so 1e-300 gives "0". Beyond that the value
// itself is printed, and NaN loses its sign.
TEST(numbers, number_text_keeps_the_range_and_spells_out_the_rest) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double in;
    const char* out;
  } cases[] = {
      {12.75, "12"},
      {-3.9, "-3"},
      {1e-300, "0"},
      {9223372036854774784.0, "9223372036854774784"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9223372036854775808"},  // 2^63: shorter in full than 9.2e+18
      {1e300, "1e+300"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},  // the longest text
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    // The longest row has 24 characters, so at least 25 bytes are needed.
    char text[number_text_size];
    const int len = number_text(c.in, text);
    EXPECT_STREQ(text, c.out) << c.in;
    EXPECT_EQ(len, static_cast<int>(std::strlen(c.out))) << c.in;
  }
}

}  // namespace
}  // namespace ostrandel
