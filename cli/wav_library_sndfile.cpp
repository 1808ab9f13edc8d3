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
};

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
    [](const char* path, std::uint32_t rate, std::uint32_t channels, int s16, char* reason,
       std::size_t reason_size) -> ostrandel_wav_file* {
      SF_INFO info{};
      info.samplerate = static_cast<int>(rate);
      info.channels = static_cast<int>(channels);
      info.format = SF_FORMAT_WAV | (s16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
      // A file (or a new one) is opened here as libsndfile opens it, to learn where the
      // samples start: the command then lays its writes on whole pages of the file. Anything
      // else (a FIFO, whose open blocks until the signal that ends it), or where this open
      // fails, libsndfile opens, and gives the reason.
      struct stat status;
      const bool plain_file =
          samples_are_file_bytes && (::stat(path, &status) != 0 || S_ISREG(status.st_mode));
      int fd = plain_file ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666) : -1;
      SNDFILE* file = fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE) : nullptr;
      if (fd >= 0 && !file) {
        ::close(fd);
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
      auto* f = new (std::nothrow) wav_file{file, channels, first_frame};
      if (!f) {
        sf_close(file);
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
      const int status = sf_close(f->file);
      delete f;
      return status;
    },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ostrandel_wav_functions*
ostrandel_wav_entry() {
  return &functions;
}
