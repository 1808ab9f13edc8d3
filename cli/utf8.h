#pragma once

#include <string>
#include <string_view>

namespace ostrandel::cli {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement for each
// maximal ill-formed part, as Unicode recommends.
std::string valid_utf8(std::string_view text);

}  // namespace ostrandel::cli
