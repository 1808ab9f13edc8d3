#include <windows.h>

#include <stdexcept>
#include <string>

#include "player/shared_library.h"
#include "player/win32_text.h"

namespace ostrandel {
namespace {

[[noreturn]] void raise_load_error(const std::string& path, DWORD error) {
  throw std::runtime_error("cannot load " + path + ": " + system_error_text(error));
}

}  // namespace

shared_library::shared_library(const std::string& path) {
  const std::wstring wide = utf16_from_utf8(path);
  if (wide.empty()) raise_load_error(path, ERROR_INVALID_NAME);
  // The full path: the player means exactly this file, never one found on the search path,
  // and the DLLs it needs are looked for beside it first.
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) raise_load_error(path, GetLastError());
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) raise_load_error(path, GetLastError());
  full.resize(written);
  // A missing dependency fails the call instead of asking the user in a message box.
  DWORD old_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  SetThreadErrorMode(old_mode, nullptr);
  if (!module) raise_load_error(path, error);
  handle_ = module;
}

shared_library::~shared_library() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

void* shared_library::symbol(const char* name) const noexcept {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace ostrandel
