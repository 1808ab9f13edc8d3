#include <dlfcn.h>

#include <stdexcept>

#include "player/shared_library.h"

namespace ostrandel {

shared_library::shared_library(const std::string& path) {
  // A path without a slash would be searched for; the player means exactly this file.
  const std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = dlerror();
    throw std::runtime_error(reason ? reason : "cannot load " + path);
  }
}

shared_library::~shared_library() {
  dlclose(handle_);
}

void* shared_library::symbol(const char* name) const noexcept {
  return dlsym(handle_, name);
}

}  // namespace ostrandel
