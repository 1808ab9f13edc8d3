/*
 * Reads local files through POSIX descriptors carried in an os_file_handle. Opening accepts
 * regular files alone and yields a blocking, read-only descriptor that the caller must close.
 * Reads and seeks share the descriptor's one position, so a seek decides where the next read
 * starts. Failures raise exception_io worded from errno, except in the close, which reports
 * nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/exceptions.h"
#include "player/os_file.h"

static_assert(sizeof(off_t) == 8, "local files need 64-bit offsets (_FILE_OFFSET_BITS=64)");

namespace ostrandel {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t unix_epoch_in_filetime_seconds = 11644473600u;

[[noreturn]] void raise_errno(const char* what, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      throw exception_io("File not found");
    case EACCES:
    case EPERM:
      throw exception_io("Access denied");
    default: {
      char message[200];
      std::snprintf(message, sizeof message, "%s: %s", what, std::strerror(error));
      throw exception_io(message);
    }
  }
}

int fd_of(os_file_handle handle) {
  return static_cast<int>(handle);
}

// What a path that is no regular file is, for the message that refuses it.
const char* not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return "Is a directory";
  if (S_ISFIFO(mode)) return "Not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "Not a regular file (a socket)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Not a regular file (a device)";
  return "Not a regular file";
}

}  // namespace

// A FIFO no one writes to blocks open() itself, out of reach of any abort: the path is looked
// at first, and opened so that it cannot block should it change in between.
os_file_handle os_file_open(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) raise_errno("Cannot open file", errno);
  if (!S_ISREG(st.st_mode)) throw exception_io(not_regular(st.st_mode));
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise_errno("Cannot open file", errno);
  // O_NONBLOCK served the open alone. The flags are read first because F_SETFL replaces the whole
  // set.
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // close() may overwrite errno, so the cause is kept first.
    const int error = errno;
    ::close(fd);
    raise_errno("Cannot open file", error);
  }
  // This check is on the descriptor, so it holds for the file really opened even if the path was
  // swapped after stat().
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw exception_io(not_regular(st.st_mode));
  }
  return fd;
}

void os_file_close(os_file_handle handle) noexcept {
  ::close(fd_of(handle));
}

std::uint32_t os_file_read(os_file_handle handle, void* buffer, std::uint32_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    // read() may give fewer bytes than asked, so the loop goes on: a result below count means the
    // end of the file was reached.
    const ssize_t n = ::read(fd_of(handle), at + done, count - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno("Read error", errno);
    }
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

void os_file_seek(os_file_handle handle, std::uint64_t offset) {
  // A larger value would turn negative as an off_t. An offset past the end is accepted, and the
  // next read there returns 0.
  if (offset > static_cast<std::uint64_t>(INT64_MAX))
    throw exception_io("Seek error: offset too large");
  if (::lseek(fd_of(handle), static_cast<off_t>(offset), SEEK_SET) < 0)
    raise_errno("Seek error", errno);
}

os_file_status os_file_stat(os_file_handle handle) {
  struct stat st;
  if (::fstat(fd_of(handle), &st) != 0) raise_errno("Cannot read file status", errno);
  os_file_status out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  const auto seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // For a time before 1601 the unsigned count has no value, so modified is not assigned. One
  // second and 500 ns after 1970 gives 11644473601 * 10000000 + 5 = 116444736010000005.
  if (seconds >= -static_cast<std::int64_t>(unix_epoch_in_filetime_seconds))
    out.modified = (static_cast<std::uint64_t>(
                       seconds + static_cast<std::int64_t>(unix_epoch_in_filetime_seconds))) *
                       10000000u +
                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u;
  return out;
}

}  // namespace ostrandel
