#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/wav_writer.h"

namespace ostrandel::cli {

// A WAV file on standard output ("-o -"), for piping a stream to a player: libsndfile cannot
// write WAV to a pipe. The header says the sizes are unknown (all ones, as players take a
// streamed WAV) until close, which fills them in when the output can seek (a redirect to a file).
class wav_stdout {
 public:
  wav_stdout(std::FILE* out, std::uint32_t rate, std::uint32_t channels, wav_format format);
  // Interleaved samples of the format given, little-endian as the machine's.
  void write(const void* samples, std::uint32_t frames);
  // Flushes, and fills in the sizes where the output can seek. False when writing failed.
  bool close();

 private:
  std::FILE* out_;
  std::uint32_t rate_;
  std::uint32_t channels_;
  wav_format format_;
  std::uint64_t data_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace ostrandel::cli
