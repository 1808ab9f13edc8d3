#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cli/wav_api.h"
#include "cli/wav_writer.h"
#include "player/beside_program.h"
#include "player/shared_library.h"

namespace ostrandel::cli {
namespace {

// The library and its table.
struct loaded_library {
  std::unique_ptr<shared_library> library;
  const ostrandel_wav_functions* functions;
};

loaded_library load() {
  const std::string path = beside_program_or(OSTRANDEL_WAV_FILE_NAME, OSTRANDEL_BUILT_WAV);
  std::unique_ptr<shared_library> library;
  try {
    library = std::make_unique<shared_library>(path);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("cannot load the WAV writer: ") + e.what());
  }
  const auto entry =
      reinterpret_cast<ostrandel_wav_entry_function>(library->symbol(ostrandel_wav_entry_name));
  const ostrandel_wav_functions* functions = entry ? entry() : nullptr;
  if (!functions || functions->version != ostrandel_wav_version)
    throw std::runtime_error("cannot load the WAV writer: " + path +
                             " is not the one this command was built with");
  return {std::move(library), functions};
}

// Loaded on the first WAV file.
const ostrandel_wav_functions& wav_library() {
  // Never unloaded: what the library allocated for itself stays reachable, and users of it
  // may outlive any owner the loader could name.
  static const loaded_library* const loaded = new loaded_library(load());
  return *loaded->functions;
}

}  // namespace

struct wav_writer::state {
  const ostrandel_wav_functions& library = wav_library();
  ostrandel_wav_file* file = nullptr;
  std::string path;
  std::uint32_t channels = 0;
  wav_format format = wav_format::f32;
  std::vector<std::int16_t> shorts;
  char reason[256] = "";
};

std::int16_t to_s16(float sample) noexcept {
  const float scaled = sample * 32768.0f;
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(std::lrintf(scaled));
}

wav_writer::wav_writer(const std::string& path, std::uint32_t rate, std::uint32_t channels,
                       wav_format format)
    : state_(std::make_unique<state>()) {
  state_->file = state_->library.open(path.c_str(), rate, channels, format == wav_format::s16,
                                      state_->reason, sizeof state_->reason);
  if (!state_->file) throw std::runtime_error("cannot write " + path + ": " + state_->reason);
  state_->path = path;
  state_->channels = channels;
  state_->format = format;
}

wav_writer::~wav_writer() {
  if (state_->file) state_->library.close(state_->file);
}

void wav_writer::write(const float* samples, std::uint32_t frames) {
  int failed;
  if (state_->format == wav_format::f32) {
    failed = state_->library.write_float(state_->file, samples, frames, state_->reason,
                                         sizeof state_->reason);
  } else {
    const std::size_t n = std::size_t{frames} * state_->channels;
    state_->shorts.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      state_->shorts[i] = to_s16(samples[i]);
    failed = state_->library.write_s16(state_->file, state_->shorts.data(), frames, state_->reason,
                                       sizeof state_->reason);
  }
  if (failed) throw std::runtime_error("cannot write " + state_->path + ": " + state_->reason);
}

void wav_writer::close() {
  ostrandel_wav_file* f = state_->file;
  state_->file = nullptr;
  if (f && state_->library.close(f) != 0) throw std::runtime_error("cannot finish " + state_->path);
}

}  // namespace ostrandel::cli
