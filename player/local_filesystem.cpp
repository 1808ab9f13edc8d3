/*
 * Decides which paths name local files and opens those for reading. The path test and the opening
 * share one conversion to a native path, so they agree on what is accepted. Plain paths pass
 * unchanged, while file URLs lose their scheme and are percent-decoded.
 */
#include "player/local_filesystem.h"

#include <string_view>

#include "player/local_file.h"
#include "player/path_prefix.h"

namespace ostrandel {
namespace {

constexpr std::string_view file_scheme = "file://";

// A scheme is letters, digits, "+", "-" and "." before "://".
bool has_scheme(std::string_view path) {
  const std::size_t colon = path.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : path.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> local_native_path(const char* path) {
  if (!path || !*path) return std::nullopt;
  std::string_view p(path);
  if (!starts_with_ignoring_case(p, file_scheme)) {
    if (has_scheme(p)) return std::nullopt;
    return std::string(p);
  }
  p.remove_prefix(file_scheme.size());
  // file://localhost/x and file:///x name the same file; another host is not local.
  if (starts_with_ignoring_case(p, "localhost/")) p.remove_prefix(9);
  // Only nine of the ten characters of "localhost/" were removed, so the leading slash is still
  // there; another host fails here.
  if (p.empty() || p.front() != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      out += p[i];
      continue;
    }
    if (i + 2 >= p.size()) return std::nullopt;
    const int hi = hex_value(p[i + 1]), lo = hex_value(p[i + 2]);
    // A decoded null byte would cut the path short once it is passed on as a C string, so %00 is
    // refused like a bad digit.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // For %20 this gives 2 << 4 | 0 = 32, a space.
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

bool local_filesystem::is_our_path(const char* path) {
  return local_native_path(path).has_value();
}

void local_filesystem::open(service_ptr<file>& out, const char* path, open_mode mode,
                            abort_callback& abort) {
  abort.check();
  if (mode != open_mode::read)
    throw exception_io("The local file system opens files for reading only");
  const std::optional<std::string> native = local_native_path(path);
  if (!native) throw exception_io_no_handler_for_path();
  service_ptr<local_file> f = local_file::open(native->c_str());
  out = f.get();
}

}  // namespace ostrandel
