#pragma once

#include <optional>
#include <string>

#include "host/counted.h"
#include "host/file.h"

namespace ostrandel {

// The file system of the local disk: ordinary paths and file:// URLs.
class local_filesystem final : public counted<local_filesystem, filesystem> {
 public:
  bool is_our_path(const char* path) override;
  void open(service_ptr<file>& out, const char* path, open_mode mode,
            abort_callback& abort) override;
};

// The native path a local path or file:// URL names; none for another scheme or a malformed
// URL.
std::optional<std::string> local_native_path(const char* path);

}  // namespace ostrandel
