#pragma once

#include <cstdio>
#include <string>

#include "host/counted.h"
#include "host/file.h"

namespace ostrandel::testing {

// A file on disk behind the file contract, with 64-bit offsets.
class disk_file final : public counted<disk_file, file> {
  friend class counted<disk_file, file>;

 public:
  // Throws exception_io when the path cannot be opened.
  static service_ptr<disk_file> open(const std::string& path);

  std::uint32_t read(void* buffer, std::uint32_t count, abort_callback& abort) override;
  std::uint64_t skip(std::uint64_t count, abort_callback& abort) override;
  std::uint64_t file_size(abort_callback& abort) override;
  void seek(std::uint64_t offset, abort_callback& abort) override;
  bool is_seekable() override { return true; }
  void rewind(abort_callback& abort) override { seek(0, abort); }
  std::uint64_t modified_time(abort_callback&) override { return 0; }
  void idle(abort_callback&) override {}

 private:
  explicit disk_file(std::FILE* f) : f_(f) {}
  ~disk_file() { std::fclose(f_); }

  std::FILE* f_;
};

}  // namespace ostrandel::testing
