#pragma once

#include "host/counted.h"
#include "host/file.h"

namespace ostrandel {

// The file system of http:// and https:// URLs: live streams and downloads, read as they come.
class http_filesystem final : public counted<http_filesystem, filesystem> {
 public:
  bool is_our_path(const char* path) override;
  void open(service_ptr<file>& out, const char* path, open_mode mode,
            abort_callback& abort) override;
};

// Whether the path is an http:// or https:// URL, in any letter case.
bool is_http_url(const char* path);

}  // namespace ostrandel
