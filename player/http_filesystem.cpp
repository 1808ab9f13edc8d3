/*
 * Claims URLs by their scheme prefix alone and hands each opening to http_file, so a claimed path
 * may still fail to open once the server is asked.
 */
#include "player/http_filesystem.h"

#include <string_view>

#include "player/http_file.h"
#include "player/path_prefix.h"

namespace ostrandel {
bool is_http_url(const char* path) {
  if (!path) return false;
  const std::string_view p(path);
  return starts_with_ignoring_case(p, "http://") || starts_with_ignoring_case(p, "https://");
}

bool http_filesystem::is_our_path(const char* path) {
  return is_http_url(path);
}

void http_filesystem::open(service_ptr<file>& out, const char* path, open_mode mode,
                           abort_callback& abort) {
  abort.check();
  // The mode is tested before the path, so a path of another kind also raises this.
  if (mode != open_mode::read) throw exception_io("HTTP streams are opened for reading only");
  if (!is_http_url(path)) throw exception_io_no_handler_for_path();
  service_ptr<http_file> f = http_file::open(path, abort);
  out = f.get();
}

}  // namespace ostrandel
