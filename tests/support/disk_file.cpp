// Offsets past 4 GiB must work on 32-bit builds too: glibc's fseeko/ftello widen off_t with
// this, and Windows' CRT has 64-bit calls of its own.
#ifndef _WIN32
#define _FILE_OFFSET_BITS 64
#endif

#include "tests/support/disk_file.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>

namespace ostrandel::testing {
namespace {

std::int64_t tell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  // With a 32-bit off_t the cast in seek_to would cut large offsets, so such a build stops here.
  static_assert(sizeof(off_t) >= 8, "disk_file needs 64-bit file offsets");
  return ftello(f);
#endif
}

int seek_to(std::FILE* f, std::int64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(f, offset, origin);
#else
  return fseeko(f, static_cast<off_t>(offset), origin);
#endif
}

}  // namespace

service_ptr<disk_file> disk_file::open(const std::string& path) {
  // Binary mode, since text mode on Windows translates line ends and would upset byte offsets.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw exception_io("cannot open test file");
  return service_ptr<disk_file>(new disk_file(f));
}

std::uint32_t disk_file::read(void* buffer, std::uint32_t count, abort_callback&) {
  // With an element size of 1, fread counts bytes, fewer than asked for at the end of the file.
  return static_cast<std::uint32_t>(std::fread(buffer, 1, count, f_));
}

std::uint64_t disk_file::skip(std::uint64_t count, abort_callback& abort) {
  const auto here = static_cast<std::uint64_t>(tell(f_));
  const std::uint64_t size = file_size(abort);
  // A seek past the end can succeed, so the step is limited here: at 90 of 100, a skip of 25 moves
  // 10. Past the end it is 0, and size - here cannot wrap.
  const std::uint64_t n = here < size ? std::min(count, size - here) : 0;
  seek(here + n, abort);
  return n;
}

std::uint64_t disk_file::file_size(abort_callback&) {
  const std::int64_t here = tell(f_);
  // Measuring moves the position, which skip needs put back.
  seek_to(f_, 0, SEEK_END);
  const std::int64_t end = tell(f_);
  seek_to(f_, here, SEEK_SET);
  return static_cast<std::uint64_t>(end);
}

void disk_file::seek(std::uint64_t offset, abort_callback&) {
  if (seek_to(f_, static_cast<std::int64_t>(offset), SEEK_SET) != 0)
    throw exception_io("seek failed");
}

}  // namespace ostrandel::testing
