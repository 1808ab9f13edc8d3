#include <stdexcept>
#include <string>

#include "cli/format_converter.h"
#include "cli/resample_api.h"
#include "player/late_library.h"

namespace ostrandel::cli {
namespace {

using loaded_library = late_library<ostrandel_resample_functions>;

// Loaded on the first change of format: a decode of one format never starts libswresample.
const ostrandel_resample_functions& resample_library() {
  // Never unloaded: what the library allocated for itself stays reachable, and users of it
  // may outlive any owner the loader could name.
  static const loaded_library* const loaded =
      new loaded_library(load_late_library<ostrandel_resample_functions>(
          OSTRANDEL_RESAMPLE_FILE_NAME, OSTRANDEL_BUILT_RESAMPLE, ostrandel_resample_entry_name,
          ostrandel_resample_version, "the format converter", "command"));
  return *loaded->functions;
}

}  // namespace

struct format_converter::state {
  const ostrandel_resample_functions& library = resample_library();
  ostrandel_resampler* converter = nullptr;
  std::uint32_t channels = 0;
  char reason[256] = "";
};

format_converter::format_converter(audio_format from, audio_format to)
    : state_(std::make_unique<state>()) {
  state_->converter = state_->library.open(from.rate, from.channels, to.rate, to.channels,
                                           state_->reason, sizeof state_->reason);
  if (!state_->converter)
    throw std::runtime_error(std::string("cannot convert it: ") + state_->reason);
  state_->channels = to.channels;
}

format_converter::~format_converter() {
  if (state_->converter) state_->library.close(state_->converter);
}

std::span<const float> format_converter::convert(const float* samples, std::uint32_t frames) {
  const float* out = nullptr;
  std::uint32_t made = 0;
  if (state_->library.convert(state_->converter, samples, frames, &out, &made, state_->reason,
                              sizeof state_->reason) != 0)
    throw std::runtime_error(std::string("cannot convert it: ") + state_->reason);
  return {out, std::size_t{made} * state_->channels};
}

}  // namespace ostrandel::cli
