#pragma once

#include <cstddef>
#include <string_view>

namespace ostrandel {

// Whether `text` starts with `prefix`, ASCII letters of `text` compared in lower case: schemes
// and host names in paths are case-blind. `prefix` is given in lower case.
inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace ostrandel
