// libostrandel_wav.so: WAV files through libsndfile, behind the C table of wav_api.h.
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <new>

#include "cli/wav_api.h"

namespace {

// snprintf cuts the text to the buffer and terminates it; with a size of zero nothing is written,
// so the caller may do without a reason.
void give_reason(const char* text, char* reason, std::size_t reason_size) {
  if (reason_size) std::snprintf(reason, reason_size, "%s", text);
}

// WAV samples are little-endian: on such a machine the caller's samples are the file's bytes,
// and libsndfile's per-sample copy is passed by.
constexpr bool samples_are_file_bytes = std::endian::native == std::endian::little;

struct wav_file {
  SNDFILE* file;
  std::uint32_t channels;
  std::uint64_t first_frame;  // UINT64_MAX: not known
  int fd;                     // opened here and closed after libsndfile is done; else -1
  bool reserved;              // its blocks allocated ahead, perhaps past what is written
};

// Allocates the blocks of the header and the samples to come, before anything is written:
// ext4 then writes into them for less than half the kernel time it takes to reserve each
// block as it comes, and closing the file does not start writing it out (which it does where
// any block, the header's too, was reserved by a write). Failing is no fault: the writes then
// allocate as they go.
bool reserve(int fd, std::uint64_t sample_bytes) noexcept {
#if defined(__linux__)
  // A page for the header; never more than a WAV file holds. The size stays the written one.
  constexpr std::uint64_t most = std::uint64_t{1} << 32, header = 4096;
  if (sample_bytes == 0) return false;
  const std::uint64_t bytes = sample_bytes < most - header ? header + sample_bytes : most;
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
#else
  (void)fd, (void)sample_bytes;
  return false;
#endif
}

// Closes what libsndfile has closed; what was allocated past the end is given back (ext4
// frees it on a truncation to the size the file has). Zero when all went well.
int close_descriptor(const wav_file& f) noexcept {
  if (f.fd < 0) return 0;
  int status = 0;
  struct stat st;
  if (f.reserved && (::fstat(f.fd, &st) != 0 || ::ftruncate(f.fd, st.st_size) != 0)) status = 1;
  if (::close(f.fd) != 0) status = 1;
  return status;
}

wav_file* as_wav(ostrandel_wav_file* file) {
  return reinterpret_cast<wav_file*>(file);
}

template <class Sample>
int write_samples(ostrandel_wav_file* handle, const Sample* samples, std::uint32_t frames,
                  char* reason, std::size_t reason_size) {
  wav_file& f = *as_wav(handle);
  bool written;
  if constexpr (samples_are_file_bytes) {
    const auto bytes = static_cast<sf_count_t>(sizeof(Sample) * f.channels * frames);
    written = sf_write_raw(f.file, samples, bytes) == bytes;
  } else if constexpr (sizeof(Sample) == 4) {
    written = sf_writef_float(f.file, samples, frames) == static_cast<sf_count_t>(frames);
  } else {
    written = sf_writef_short(f.file, samples, frames) == static_cast<sf_count_t>(frames);
  }
  if (written) return 0;
  give_reason(sf_strerror(f.file), reason, reason_size);
  return 1;
}

const ostrandel_wav_functions functions = {
    ostrandel_wav_version,
    [](const char* path, std::uint32_t rate, std::uint32_t channels, int s16,
       std::uint64_t expected_frames, char* reason,
       std::size_t reason_size) -> ostrandel_wav_file* {
      SF_INFO info{};
      info.samplerate = static_cast<int>(rate);
      info.channels = static_cast<int>(channels);
      info.format = SF_FORMAT_WAV | (s16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
      // A file (or a new one) is opened here as libsndfile opens it, to make room for the
      // samples ahead and to learn where they start: the command then lays its writes on
      // whole pages of the file. Anything else (a FIFO, whose open blocks until the signal
      // that ends it), or where this open fails, libsndfile opens, and gives the reason.
      struct stat status;
      const bool plain_file =
          samples_are_file_bytes && (::stat(path, &status) != 0 || S_ISREG(status.st_mode));
      int fd = plain_file ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666) : -1;
      const std::uint64_t frame_bytes = std::uint64_t{channels} * (s16 ? 2 : 4);
      const bool reserved = fd >= 0 && frame_bytes > 0 &&
                            expected_frames <= UINT64_MAX / frame_bytes &&
                            reserve(fd, expected_frames * frame_bytes);
      SNDFILE* file = fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE) : nullptr;
      if (fd >= 0 && !file) {
        close_descriptor(wav_file{nullptr, channels, UINT64_MAX, fd, reserved});
        fd = -1;
      }
      if (!file) file = sf_open(path, SFM_WRITE, &info);
      if (!file) {
        give_reason(sf_strerror(nullptr), reason, reason_size);
        return nullptr;
      }
      // No PEAK chunk (ffmpeg writes none): it would cost a pass over every sample, and raw
      // writes would leave it wrong.
      sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
      // The header is written: the file's position is where the frames go.
      const off_t at = fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
      const std::uint64_t first_frame = at > 0 ? static_cast<std::uint64_t>(at) : UINT64_MAX;
      auto* f = new (std::nothrow) wav_file{file, channels, first_frame, fd, reserved};
      if (!f) {
        sf_close(file);
        close_descriptor(wav_file{file, channels, first_frame, fd, reserved});
        give_reason("out of memory", reason, reason_size);
      }
      return reinterpret_cast<ostrandel_wav_file*>(f);
    },
    write_samples<float>,
    write_samples<std::int16_t>,
    [](const ostrandel_wav_file* handle) {
      return reinterpret_cast<const wav_file*>(handle)->first_frame;
    },
    [](ostrandel_wav_file* handle) {
      wav_file* f = as_wav(handle);
      int status = sf_close(f->file);
      if (close_descriptor(*f) != 0 && status == 0) status = 1;
      delete f;
      return status;
    },
};

}  // namespace

// C linkage keeps the name findable by its plain text, and default visibility exports it even from
// a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const ostrandel_wav_functions*
ostrandel_wav_entry() {
  return &functions;
}
