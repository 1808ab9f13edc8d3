#pragma once

#include <cstddef>

namespace ostrandel {

// Receives a text from the other side of the module boundary, as pointer and length (never a
// std::string: the two sides may use different standard libraries).
class text_receiver {
 public:
  virtual void set_text(const char* text, std::size_t length) = 0;

 protected:
  ~text_receiver() = default;
};

// Receives a block of bytes of a size the sender chooses.
class byte_receiver {
 public:
  virtual void set_size(std::size_t size) = 0;
  virtual void* data() noexcept = 0;

 protected:
  ~byte_receiver() = default;
};

}  // namespace ostrandel
