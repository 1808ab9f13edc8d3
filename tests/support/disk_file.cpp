#include "tests/support/disk_file.h"

#include <sys/types.h>

#include <algorithm>

namespace ostrandel::testing {

service_ptr<disk_file> disk_file::open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw exception_io("cannot open test file");
  return service_ptr<disk_file>(new disk_file(f));
}

int disk_file::service_release() noexcept {
  int left = --refs_;
  if (left == 0) delete this;
  return left;
}

std::uint32_t disk_file::read(void* buffer, std::uint32_t count, abort_callback&) {
  return static_cast<std::uint32_t>(std::fread(buffer, 1, count, f_));
}

std::uint64_t disk_file::skip(std::uint64_t count, abort_callback& abort) {
  const auto here = static_cast<std::uint64_t>(ftello(f_));
  const std::uint64_t size = file_size(abort);
  const std::uint64_t n = here < size ? std::min(count, size - here) : 0;
  seek(here + n, abort);
  return n;
}

std::uint64_t disk_file::file_size(abort_callback&) {
  const off_t here = ftello(f_);
  fseeko(f_, 0, SEEK_END);
  const off_t end = ftello(f_);
  fseeko(f_, here, SEEK_SET);
  return static_cast<std::uint64_t>(end);
}

void disk_file::seek(std::uint64_t offset, abort_callback&) {
  if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) throw exception_io("seek failed");
}

}  // namespace ostrandel::testing
