#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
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
#include "cli/write_batches.h"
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

// Samples are handed to the library in batches of about 256 KiB (write_batches.h): libsndfile
// writes what each call gives it at once, and a write() per decoded frame costs more in the
// kernel than decoding it.
struct wav_writer::state {
  const ostrandel_wav_functions& library = wav_library();
  ostrandel_wav_file* file = nullptr;
  std::string path;
  std::uint32_t channels = 0;
  wav_format format = wav_format::f32;
  // Not yet handed over, in one of the two formats; grown for the conversion to fill.
  uninitialised_vector<float> floats;
  uninitialised_vector<std::int16_t> shorts;
  write_batches batches{1, 1};
  std::size_t batch = 1;  // samples the next batch takes
  char reason[256] = "";
  std::optional<wav_stdout> piped;  // "-": standard output, written here

  bool open() const noexcept { return file || piped; }

  std::size_t sample_bytes() const noexcept { return format == wav_format::f32 ? 4 : 2; }

  int hand_over(const float* p, std::size_t n) noexcept {
    return library.write_float(file, p, static_cast<std::uint32_t>(n / channels), reason,
                               sizeof reason);
  }
  int hand_over(const std::int16_t* p, std::size_t n) noexcept {
    return library.write_s16(file, p, static_cast<std::uint32_t>(n / channels), reason,
                             sizeof reason);
  }

  // Hands over the full batches, or with `all` everything; false when it failed, the reason in
  // `reason`.
  template <class Samples>
  bool flush(Samples& samples, bool all) noexcept {
    if (piped) {
      if (!samples.empty())
        piped->write(samples.data(), static_cast<std::uint32_t>(samples.size() / channels));
      samples.clear();
      return true;
    }
    std::size_t done = 0;
    bool failed = false;
    for (; !failed && samples.size() - done >= batch; batch = batches.frames * channels) {
      failed = hand_over(samples.data() + done, batch) != 0;
      done += batch;
    }
    if (!failed && all && done < samples.size()) {
      failed = hand_over(samples.data() + done, samples.size() - done) != 0;
      done = samples.size();
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(done));
    return !failed;
  }

  bool flush(bool all) noexcept {
    return format == wav_format::f32 ? flush(floats, all) : flush(shorts, all);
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
                       wav_format format, std::uint64_t expected_frames)
    : state_(std::make_unique<state>()) {
  if (path == "-") {
    state_->piped.emplace(stdout, rate, channels, format);
  } else {
    state_->file = state_->library.open(path.c_str(), rate, channels, format == wav_format::s16,
                                        expected_frames, state_->reason, sizeof state_->reason);
    if (!state_->file) throw std::runtime_error("cannot write " + path + ": " + state_->reason);
  }
  state_->path = path;
  state_->channels = channels;
  state_->format = format;
  const std::uint64_t first =
      state_->file ? state_->library.first_frame_offset(state_->file) : UINT64_MAX;
  state_->batches = plan_write_batches(first, channels * state_->sample_bytes());
  state_->batch = state_->batches.first_frames * channels;
  // A batch and a decoded block beyond it.
  const std::size_t room =
      std::max(state_->batches.first_frames, state_->batches.frames) * channels + 16 * 1024;
  if (format == wav_format::f32)
    state_->floats.reserve(room);
  else
    state_->shorts.reserve(room);
}

// A file abandoned on an error keeps what was written up to it, as a finished file.
wav_writer::~wav_writer() {
  if (!state_->open()) return;
  state_->flush(true);
  if (state_->piped)
    state_->piped->close();
  else
    state_->library.close(state_->file);
}

void wav_writer::write(const float* samples, std::uint32_t frames) {
  const std::size_t n = std::size_t{frames} * state_->channels;
  if (state_->format == wav_format::f32) {
    const std::size_t at = state_->floats.size();
    state_->floats.resize(at + n);
    if (n) std::memcpy(state_->floats.data() + at, samples, n * sizeof(float));
  } else {
    const std::size_t at = state_->shorts.size();
    state_->shorts.resize(at + n);
    to_s16(samples, n, state_->shorts.data() + at);
  }
  // What goes to a pipe goes at once: a player at its other end is listening.
  if (!state_->flush(static_cast<bool>(state_->piped)))
    throw std::runtime_error("cannot write " + state_->path + ": " + state_->reason);
}

void wav_writer::close() {
  if (state_->piped) {
    state_->flush(true);
    const bool ok = state_->piped->close();
    state_->piped.reset();
    if (!ok) throw std::runtime_error("cannot write the WAV data to standard output");
    return;
  }
  ostrandel_wav_file* f = state_->file;
  if (!f) return;
  const bool flushed = state_->flush(true);
  state_->file = nullptr;
  if (!flushed) {
    state_->library.close(f);
    throw std::runtime_error("cannot write " + state_->path + ": " + state_->reason);
  }
  if (state_->library.close(f) != 0) throw std::runtime_error("cannot finish " + state_->path);
}

}  // namespace ostrandel::cli
