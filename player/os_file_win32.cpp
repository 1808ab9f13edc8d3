#include <windows.h>

#include <cstdint>
#include <string>

#include "host/exceptions.h"
#include "player/os_file.h"
#include "player/win32_text.h"

namespace ostrandel {
namespace {

// The texts the posix layer gives for the same failures, so that both builds report alike.
[[noreturn]] void raise_error(const char* what, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      throw exception_io("File not found");
    case ERROR_ACCESS_DENIED:
      throw exception_io("Access denied");
    default:
      throw exception_io((std::string(what) + ": " + system_error_text(error)).c_str());
  }
}

HANDLE handle_of(os_file_handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

os_file_handle os_file_open(const char* path) {
  const std::wstring wide = utf16_from_utf8(path);
  if (wide.empty()) throw exception_io(*path ? "File name is not valid UTF-8" : "File not found");
  // Others may read, write, rename or delete the file meanwhile, as on posix systems.
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Opening a folder this way is refused as access denied; say what it is instead.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      throw exception_io("Is a directory");
    raise_error("Cannot open file", error);
  }
  // Devices (NUL, CON) and pipes open too; the player wants a file on a disk.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    throw exception_io("Not a regular file");
  }
  return reinterpret_cast<os_file_handle>(h);
}

void os_file_close(os_file_handle handle) noexcept {
  CloseHandle(handle_of(handle));
}

std::uint32_t os_file_read(os_file_handle handle, void* buffer, std::uint32_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!ReadFile(handle_of(handle), at + done, count - done, &n, nullptr))
      raise_error("Read error", GetLastError());
    if (n == 0) break;
    done += n;
  }
  return done;
}

void os_file_seek(os_file_handle handle, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX))
    throw exception_io("Seek error: offset too large");
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_of(handle), to, nullptr, FILE_BEGIN))
    raise_error("Seek error", GetLastError());
}

os_file_status os_file_stat(os_file_handle handle) {
  LARGE_INTEGER size;
  FILETIME written;
  if (!GetFileSizeEx(handle_of(handle), &size) ||
      !GetFileTime(handle_of(handle), nullptr, nullptr, &written))
    raise_error("Cannot read file status", GetLastError());
  os_file_status out;
  out.size = static_cast<std::uint64_t>(size.QuadPart);
  // FILETIME is already the player's unit: 100-nanosecond intervals since 1601.
  out.modified = std::uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime;
  return out;
}

}  // namespace ostrandel
