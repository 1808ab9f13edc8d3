#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/module_path.h"
#include "player/win32_text.h"

namespace ostrandel::cli {
namespace {

std::filesystem::path command_folder() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return {};
    if (n < self.size()) {
      self.resize(n);
      return std::filesystem::path(self).parent_path();
    }
    self.resize(self.size() * 2);  // cut short: try again with room
  }
}

}  // namespace

// The build tree's path means nothing on another machine, and the command is built beside the
// module anyway, so the search ends beside the command.
std::string find_module(const std::string& option) {
  if (!option.empty()) return option;
  // The wide call: the narrow environment is in the ANSI code page, not UTF-8.
  if (const wchar_t* env = _wgetenv(L"OSTRANDEL_MODULE"); env && *env) return utf8_from_utf16(env);
  const auto folder = command_folder();
  if (!folder.empty()) {
    const auto beside = folder / OSTRANDEL_MODULE_FILE_NAME;
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error)) return utf8_from_utf16(beside.native());
  }
  throw std::runtime_error(std::string("cannot find the component module ") +
                           OSTRANDEL_MODULE_FILE_NAME + "; name it with --module PATH");
}

}  // namespace ostrandel::cli
