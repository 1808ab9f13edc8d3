#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrandel::cli {

// A player time stamp (100 ns since 1601-01-01 UTC) as ISO 8601 UTC text to the second,
// e.g. "2024-03-09T17:05:00Z"; none for 0, the all-ones "unknown" value, or a time before 1970.
std::optional<std::string> time_stamp_text(std::uint64_t stamp);

}  // namespace ostrandel::cli
