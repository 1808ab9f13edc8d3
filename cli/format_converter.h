#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace ostrandel::cli {

struct audio_format {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;

  bool operator==(const audio_format&) const = default;
};

// Interleaved float audio of one rate and channel count made into another, as ffmpeg converts
// it; one implementation per build (libswresample loaded when first needed, or none). Failures,
// a build that cannot convert included, raise std::runtime_error with the reason.
class format_converter {
 public:
  format_converter(audio_format from, audio_format to);
  ~format_converter();
  format_converter(const format_converter&) = delete;
  format_converter& operator=(const format_converter&) = delete;

  // The converted frames for `frames` more input frames, interleaved; with no input, what the
  // converter still holds. Valid until the next call.
  std::span<const float> convert(const float* samples, std::uint32_t frames);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace ostrandel::cli
