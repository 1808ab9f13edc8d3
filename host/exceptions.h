#pragma once

#include <cstring>
#include <exception>

namespace ostrandel {

// The player's failure family. Objects cross the module boundary in both directions, so they
// hold their text inline (no std::string, no heap) and every class is defined in this header.
class exception_io : public std::exception {
 public:
  exception_io() noexcept : exception_io("I/O error") {}
  explicit exception_io(const char* message) noexcept {
    std::strncpy(message_, message, sizeof message_ - 1);
    message_[sizeof message_ - 1] = '\0';
  }
  const char* what() const noexcept override { return message_; }

 private:
  char message_[256];
};

// Data the reader cannot use. Raised with its fixed text; each class derived from it has a
// fixed text of its own. A failure that needs its own words is an exception_io.
class exception_io_data : public exception_io {
 public:
  exception_io_data() noexcept : exception_io("Unsupported format or corrupted file") {}

 protected:
  explicit exception_io_data(const char* message) noexcept : exception_io(message) {}
};

class exception_io_unsupported_format : public exception_io_data {
 public:
  exception_io_unsupported_format() noexcept : exception_io_data("Unsupported file format") {}
};

// A stream that ended inside something a caller asked for whole.
class exception_io_data_truncation : public exception_io_data {
 public:
  exception_io_data_truncation() noexcept : exception_io_data("Unexpected end of file") {}
};

class exception_io_object_not_seekable : public exception_io {
 public:
  exception_io_object_not_seekable() noexcept : exception_io("Object is not seekable") {}
};

class exception_io_no_handler_for_path : public exception_io {
 public:
  exception_io_no_handler_for_path() noexcept : exception_io("Invalid path") {}
};

class exception_aborted : public std::exception {
 public:
  const char* what() const noexcept override { return "User abort"; }
};

}  // namespace ostrandel
