/*
 * Writes interleaved float samples to a WAV file through libsndfile, as 32-bit float or 16-bit
 * PCM. The constructor opens the file or raises, each write hands its frames over within the call,
 * and close() finishes the file. The handle in the state is null after close(), which tells the
 * destructor that nothing is left to do.
 */
#include <sndfile.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "cli/wav_writer.h"

namespace ostrandel::cli {

struct wav_writer::state {
  SNDFILE* file = nullptr;
  std::string path;
  std::uint32_t channels = 0;
  wav_format format = wav_format::f32;
  // Conversion buffer for 16-bit output, kept between writes to reuse its memory.
  std::vector<short> shorts;
};

std::int16_t to_s16(float sample) noexcept {
  const float scaled = sample * 32768.0f;
  // Negated because a comparison with NaN is false. Both limits come before the rounding, so the
  // cast stays in range: 1.0 scales to 32768 and gives 32767.
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(std::lrintf(scaled));
}

wav_writer::wav_writer(const std::string& path, std::uint32_t rate, std::uint32_t channels,
                       wav_format format)
    : state_(std::make_unique<state>()) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  info.format = SF_FORMAT_WAV | (format == wav_format::f32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  state_->file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!state_->file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  state_->path = path;
  state_->channels = channels;
  state_->format = format;
}

wav_writer::~wav_writer() {
  if (state_->file) sf_close(state_->file);
}

void wav_writer::write(const float* samples, std::uint32_t frames) {
  // Widened before multiplying, so the product is not cut to 32 bits.
  const std::size_t n = std::size_t{frames} * state_->channels;
  sf_count_t written;
  if (state_->format == wav_format::f32) {
    written = sf_writef_float(state_->file, samples, frames);
  } else {
    state_->shorts.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      state_->shorts[i] = to_s16(samples[i]);
    written = sf_writef_short(state_->file, state_->shorts.data(), frames);
  }
  if (written != static_cast<sf_count_t>(frames))
    throw std::runtime_error("cannot write " + state_->path + ": " + sf_strerror(state_->file));
}

void wav_writer::close() {
  SNDFILE* f = state_->file;
  // Cleared before closing, so that neither a second close() nor the destructor after a raise
  // closes the handle again.
  state_->file = nullptr;
  if (f && sf_close(f) != 0) throw std::runtime_error("cannot finish " + state_->path);
}

}  // namespace ostrandel::cli
