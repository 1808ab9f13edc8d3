#pragma once

#include <cstddef>
#include <cstdint>

// The seam between the command and its converting library (libostrandel_resample.so, on
// libswresample), which the command loads only when the audio of a decode changes format.
// Plain C types and status codes cross it; a failure's reason comes back as text in the
// caller's buffer.
extern "C" {

struct ostrandel_resampler;

struct ostrandel_resample_functions {
  std::uint32_t version;  // ostrandel_resample_version
  // Interleaved float of one rate and channel count to interleaved float of another, each
  // channel count in its default layout. Null on failure.
  ostrandel_resampler* (*open)(std::uint32_t from_rate, std::uint32_t from_channels,
                               std::uint32_t to_rate, std::uint32_t to_channels, char* reason,
                               std::size_t reason_size);
  // Converts `frames` frames; null and 0 hand out what the converter still holds. The output
  // is valid until the next call on the same converter. Zero on success.
  int (*convert)(ostrandel_resampler* converter, const float* samples, std::uint32_t frames,
                 const float** out, std::uint32_t* out_frames, char* reason,
                 std::size_t reason_size);
  void (*close)(ostrandel_resampler* converter);
};

inline constexpr std::uint32_t ostrandel_resample_version = 1;
inline constexpr const char* ostrandel_resample_entry_name = "ostrandel_resample_entry";

// The library's one export.
using ostrandel_resample_entry_function = const ostrandel_resample_functions* (*)();
}
