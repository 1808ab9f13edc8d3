#pragma once

#include <string>
#include <string_view>

namespace ostrandel {

// UTF-8, the player's text, to and from UTF-16, what the wide Win32 calls take. Ill-formed
// input gives nothing: an empty result for a non-empty argument.
std::wstring utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::wstring_view text);

// The system's one-line text for a GetLastError() code, with the code when it has none.
std::string system_error_text(unsigned long code);

}  // namespace ostrandel
