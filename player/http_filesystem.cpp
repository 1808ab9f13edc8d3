#include "player/http_filesystem.h"

#include <string_view>

#include "player/http_file.h"

namespace ostrandel {
namespace {

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_http_url(const char* path) {
  if (!path) return false;
  const std::string_view p(path);
  return starts_with_folded(p, "http://") || starts_with_folded(p, "https://");
}

bool http_filesystem::is_our_path(const char* path) {
  return is_http_url(path);
}

void http_filesystem::open(service_ptr<file>& out, const char* path, open_mode mode,
                           abort_callback& abort) {
  abort.check();
  if (mode != open_mode::read) throw exception_io("HTTP streams are opened for reading only");
  if (!is_http_url(path)) throw exception_io_no_handler_for_path();
  service_ptr<http_file> f = http_file::open(path, abort);
  out = f.get();
}

}  // namespace ostrandel
