/*
 * Converts between UTF-8 and UTF-16 with two calls each way, the first to measure and the second
 * to fill a string of that size. Lengths are passed explicitly, so the input needs no terminator
 * and none is counted in the result. Error texts are fetched as UTF-16 and go through the same
 * conversion.
 */
#include "player/win32_text.h"

#include <windows.h>

#include <climits>

namespace ostrandel {

std::wstring utf16_from_utf8(std::string_view text) {
  // The API takes an `int` length and fails on 0, so both ends are settled before the cast.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  // Without the flag, ill-formed bytes would be converted to replacement characters instead of
  // failing.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n);
  return out;
}

std::string utf8_from_utf16(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address in `buffer`, hence the cast and the
  // `LocalFree`. Inserts such as %1 stay as text, since no arguments are passed for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? utf8_from_utf16(std::wstring_view(buffer, n)) : std::string();
  LocalFree(buffer);
  // The system's texts end in a line break, which would split the command's one-line errors.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace ostrandel
