#pragma once

#include <string>

namespace ostrandel {

// A shared library loaded by path, unloaded at destruction; one implementation per platform.
// Failures raise std::runtime_error with the system's reason.
class shared_library {
 public:
  explicit shared_library(const std::string& path);
  ~shared_library();
  shared_library(const shared_library&) = delete;
  shared_library& operator=(const shared_library&) = delete;

  // The exported symbol's address, or null.
  void* symbol(const char* name) const noexcept;
  // What the platform calls the module instance.
  void* native_handle() const noexcept { return handle_; }

 private:
  void* handle_;
};

}  // namespace ostrandel
