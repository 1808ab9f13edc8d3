#include <stdexcept>

#include "cli/wav_writer.h"

namespace ostrandel::cli {

// A build without an audio file library: decode stops when its file would be made.
struct wav_writer::state {};

wav_writer::wav_writer(const std::string& path, std::uint32_t, std::uint32_t, wav_format,
                       std::uint64_t) {
  throw std::runtime_error("cannot write " + path +
                           ": WAV output is not available in this build (no libsndfile)");
}

wav_writer::~wav_writer() = default;

void wav_writer::write(const float*, std::uint32_t) {}

void wav_writer::close() {}

}  // namespace ostrandel::cli
