#pragma once

#include <cstdint>

#include "host/abort.h"
#include "host/guid.h"
#include "host/service.h"
#include "host/text.h"

namespace ostrandel {

// A readable byte stream. Counts that reach memory are 32-bit; counts and offsets in the file
// are 64-bit, never size_t (the real target is 32-bit).
class stream_reader : public service_base {
 public:
  // Returns fewer than `count` bytes only at the end of the data.
  virtual std::uint32_t read(void* buffer, std::uint32_t count, abort_callback& abort) = 0;
  // Returns the count actually passed over (fewer at the end of the data).
  virtual std::uint64_t skip(std::uint64_t count, abort_callback& abort) = 0;

  // Whole or exception_io_data_truncation.
  void read_exactly(void* buffer, std::uint32_t count, abort_callback& abort) {
    if (read(buffer, count, abort) != count) throw exception_io_data_truncation();
  }
  void skip_exactly(std::uint64_t count, abort_callback& abort) {
    if (skip(count, abort) != count) throw exception_io_data_truncation();
  }

 protected:
  ~stream_reader() = default;
};

class stream_writer : public service_base {
 public:
  virtual void write(const void* buffer, std::uint32_t count, abort_callback& abort) = 0;

 protected:
  ~stream_writer() = default;
};

inline constexpr std::uint64_t file_size_unknown = ~std::uint64_t{0};

class file : public stream_reader {
 public:
  // file_size_unknown when the size is unavailable.
  virtual std::uint64_t file_size(abort_callback& abort) = 0;
  virtual void seek(std::uint64_t offset, abort_callback& abort) = 0;
  virtual bool is_seekable() = 0;
  // Reading restarts at offset 0; works on unseekable files too (by reopening, say).
  virtual void rewind(abort_callback& abort) = 0;
  virtual std::uint64_t modified_time(abort_callback& abort) = 0;
  // A hint that the reader is idle, e.g. paused.
  virtual void idle(abort_callback& abort) = 0;
  // The type its source gave the data (an HTTP response's Content-Type); false when it gave
  // none, as for a file on disk.
  virtual bool content_type(text_receiver& out) {
    static_cast<void>(out);
    return false;
  }

 protected:
  ~file() = default;
};

enum class open_mode : std::uint32_t { read = 0 };

class filesystem : public service_base {
 public:
  static constexpr guid class_guid = make_guid("{2FBCE1E5-902E-49E0-B9CF-CE0FBA765348}");

  virtual bool is_our_path(const char* path) = 0;
  virtual void open(service_ptr<file>& out, const char* path, open_mode mode,
                    abort_callback& abort) = 0;

  // Asks the player's file systems in index order; the first that claims the path opens it.
  // None claims it: exception_io_no_handler_for_path.
  static void g_open(service_ptr<file>& out, const char* path, open_mode mode,
                     abort_callback& abort);

 protected:
  ~filesystem() = default;
};

}  // namespace ostrandel
