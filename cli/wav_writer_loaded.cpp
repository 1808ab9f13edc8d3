#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "cli/wav_api.h"
#include "cli/wav_stdout.h"
#include "cli/wav_writer.h"
#include "player/late_library.h"
#include "player/uninitialised_vector.h"

namespace ostrandel::cli {
namespace {

using loaded_library = late_library<ostrandel_wav_functions>;

loaded_library load() {
  return load_late_library<ostrandel_wav_functions>(OSTRANDEL_WAV_FILE_NAME, OSTRANDEL_BUILT_WAV,
                                                    ostrandel_wav_entry_name, ostrandel_wav_version,
                                                    "the WAV writer", "command");
}

// Loaded on the first WAV file.
const ostrandel_wav_functions& wav_library() {
  // Never unloaded: what the library allocated for itself stays reachable, and users of it
  // may outlive any owner the loader could name.
  static const loaded_library* const loaded = new loaded_library(load());
  return *loaded->functions;
}

}  // namespace

// Samples are handed to the library in batches of about 256 KiB: libsndfile writes what each call
// gives it at once, and a write() per decoded frame costs more in the kernel than decoding it.
constexpr std::size_t batch_samples = 64 * 1024;

struct wav_writer::state {
  const ostrandel_wav_functions& library = wav_library();
  ostrandel_wav_file* file = nullptr;
  std::string path;
  std::uint32_t channels = 0;
  wav_format format = wav_format::f32;
  std::vector<float> floats;                  // not yet handed over, in one of the two formats
  uninitialised_vector<std::int16_t> shorts;  // grown for to_s16 to fill
  char reason[256] = "";
  std::optional<wav_stdout> piped;  // "-": standard output, written here

  bool open() const noexcept { return file || piped; }

  // Hands the batch to the library; false when it failed, the reason in `reason`.
  bool flush() noexcept {
    if (piped) {
      if (!floats.empty())
        piped->write(floats.data(), static_cast<std::uint32_t>(floats.size() / channels));
      if (!shorts.empty())
        piped->write(shorts.data(), static_cast<std::uint32_t>(shorts.size() / channels));
      floats.clear();
      shorts.clear();
      return true;
    }
    int failed = 0;
    if (!floats.empty())
      failed = library.write_float(file, floats.data(),
                                   static_cast<std::uint32_t>(floats.size() / channels), reason,
                                   sizeof reason);
    if (!shorts.empty())
      failed = library.write_s16(file, shorts.data(),
                                 static_cast<std::uint32_t>(shorts.size() / channels), reason,
                                 sizeof reason);
    floats.clear();
    shorts.clear();
    return !failed;
  }
};

void to_s16(const float* samples, std::size_t n, std::int16_t* out) noexcept {
  std::size_t i = 0;
#ifdef __SSE2__
  // Eight at a time: the conversion rounds as lrintf does (the default rounding mode), gives
  // INT32_MIN for NaN and whatever is out of range, which the saturating pack takes to -32768;
  // the minimum first keeps the high side at 32767 (minps returns its second operand for NaN).
  const __m128 scale = _mm_set1_ps(32768.0f), highest = _mm_set1_ps(32767.0f);
  for (; i + 8 <= n; i += 8) {
    const __m128 a = _mm_min_ps(highest, _mm_mul_ps(_mm_loadu_ps(samples + i), scale));
    const __m128 b = _mm_min_ps(highest, _mm_mul_ps(_mm_loadu_ps(samples + i + 4), scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
#endif
  for (; i < n; ++i) {
    const float scaled = samples[i] * 32768.0f;
    if (!(scaled > -32768.0f))
      out[i] = -32768;  // also NaN
    else if (scaled >= 32767.0f)
      out[i] = 32767;
    else
      out[i] = static_cast<std::int16_t>(std::lrintf(scaled));
  }
}

wav_writer::wav_writer(const std::string& path, std::uint32_t rate, std::uint32_t channels,
                       wav_format format)
    : state_(std::make_unique<state>()) {
  if (path == "-") {
    state_->piped.emplace(stdout, rate, channels, format);
  } else {
    state_->file = state_->library.open(path.c_str(), rate, channels, format == wav_format::s16,
                                        state_->reason, sizeof state_->reason);
    if (!state_->file) throw std::runtime_error("cannot write " + path + ": " + state_->reason);
  }
  state_->path = path;
  state_->channels = channels;
  state_->format = format;
  if (format == wav_format::f32)
    state_->floats.reserve(batch_samples);
  else
    state_->shorts.reserve(batch_samples);
}

// A file abandoned on an error keeps what was written up to it, as a finished file.
wav_writer::~wav_writer() {
  if (!state_->open()) return;
  state_->flush();
  if (state_->piped)
    state_->piped->close();
  else
    state_->library.close(state_->file);
}

void wav_writer::write(const float* samples, std::uint32_t frames) {
  const std::size_t n = std::size_t{frames} * state_->channels;
  if (state_->format == wav_format::f32) {
    state_->floats.insert(state_->floats.end(), samples, samples + n);
  } else {
    const std::size_t at = state_->shorts.size();
    state_->shorts.resize(at + n);
    to_s16(samples, n, state_->shorts.data() + at);
  }
  // What goes to a pipe goes at once: a player at its other end is listening.
  if (state_->piped) {
    state_->flush();
    return;
  }
  if (state_->floats.size() + state_->shorts.size() >= batch_samples && !state_->flush())
    throw std::runtime_error("cannot write " + state_->path + ": " + state_->reason);
}

void wav_writer::close() {
  if (state_->piped) {
    state_->flush();
    const bool ok = state_->piped->close();
    state_->piped.reset();
    if (!ok) throw std::runtime_error("cannot write the WAV data to standard output");
    return;
  }
  ostrandel_wav_file* f = state_->file;
  if (!f) return;
  const bool flushed = state_->flush();
  state_->file = nullptr;
  if (!flushed) {
    state_->library.close(f);
    throw std::runtime_error("cannot write " + state_->path + ": " + state_->reason);
  }
  if (state_->library.close(f) != 0) throw std::runtime_error("cannot finish " + state_->path);
}

}  // namespace ostrandel::cli
