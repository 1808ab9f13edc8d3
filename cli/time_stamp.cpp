/*
 * Turns a player time stamp into UTC text by integer arithmetic alone, without the system's time
 * functions or time zone. The stamp is cut to whole seconds, moved to the 1970 epoch and split
 * into a day number and a second of the day.
 */
#include "cli/time_stamp.h"

#include <cstdio>

namespace ostrandel::cli {
namespace {

constexpr std::uint64_t ticks_per_second = 10000000;
constexpr std::uint64_t seconds_1601_to_1970 = 11644473600u;

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 1 March of year 0, so that a leap day is the last of its year. Day 0 falls in era
  // 4, year 369, day 306, which comes out as 1970-01-01.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::optional<std::string> time_stamp_text(std::uint64_t stamp) {
  if (stamp == 0 || stamp == ~std::uint64_t{0}) return std::nullopt;
  const std::uint64_t since_1601 = stamp / ticks_per_second;
  // Tested before the subtraction, which would wrap around for earlier times.
  if (since_1601 < seconds_1601_to_1970) return std::nullopt;
  const auto seconds = static_cast<std::int64_t>(since_1601 - seconds_1601_to_1970);
  std::int64_t y;
  unsigned m, d;
  civil_from_days(seconds / 86400, y, m, d);
  const auto in_day = static_cast<unsigned>(seconds % 86400);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m,
                d, in_day / 3600, in_day / 60 % 60, in_day % 60);
  return std::string(text);
}

}  // namespace ostrandel::cli
