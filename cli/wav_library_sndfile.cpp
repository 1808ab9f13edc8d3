// libostrandel_wav.so: WAV files through libsndfile, behind the C table of wav_api.h.
#include <sndfile.h>

#include <cstdio>

#include "cli/wav_api.h"

namespace {

// snprintf cuts the text to the buffer and terminates it; with a size of zero nothing is written,
// so the caller may do without a reason.
void give_reason(const char* text, char* reason, std::size_t reason_size) {
  if (reason_size) std::snprintf(reason, reason_size, "%s", text);
}

// The handle that crosses the C table is the SNDFILE pointer itself under an opaque type, so
// callers need no libsndfile header.
SNDFILE* as_sndfile(ostrandel_wav_file* file) {
  return reinterpret_cast<SNDFILE*>(file);
}

// The entries are positional and must keep the order of the struct's members. Lambdas without
// captures convert to the plain function pointers the table holds.
const ostrandel_wav_functions functions = {
    ostrandel_wav_version,
    [](const char* path, std::uint32_t rate, std::uint32_t channels, int s16, char* reason,
       std::size_t reason_size) {
      SF_INFO info{};
      info.samplerate = static_cast<int>(rate);
      info.channels = static_cast<int>(channels);
      info.format = SF_FORMAT_WAV | (s16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
      SNDFILE* file = sf_open(path, SFM_WRITE, &info);
      // A failed open leaves no handle to ask, so the reason is read with a null one, and the null
      // pointer below is the failure result.
      if (!file) give_reason(sf_strerror(nullptr), reason, reason_size);
      return reinterpret_cast<ostrandel_wav_file*>(file);
    },
    [](ostrandel_wav_file* file, const float* samples, std::uint32_t frames, char* reason,
       std::size_t reason_size) {
      // The count is in frames, not samples; a short count is a failure too.
      if (sf_writef_float(as_sndfile(file), samples, frames) == static_cast<sf_count_t>(frames))
        return 0;
      give_reason(sf_strerror(as_sndfile(file)), reason, reason_size);
      return 1;
    },
    [](ostrandel_wav_file* file, const std::int16_t* samples, std::uint32_t frames, char* reason,
       std::size_t reason_size) {
      if (sf_writef_short(as_sndfile(file), samples, frames) == static_cast<sf_count_t>(frames))
        return 0;
      give_reason(sf_strerror(as_sndfile(file)), reason, reason_size);
      return 1;
    },
    [](ostrandel_wav_file* file) { return sf_close(as_sndfile(file)); },
};

}  // namespace

// C linkage keeps the name findable by its plain text, and default visibility exports it even from
// a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const ostrandel_wav_functions*
ostrandel_wav_entry() {
  return &functions;
}
