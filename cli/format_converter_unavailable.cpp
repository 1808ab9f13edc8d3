#include <stdexcept>

#include "cli/format_converter.h"

namespace ostrandel::cli {

// A build without libswresample: a decode whose audio changes format stops there.
struct format_converter::state {};

format_converter::format_converter(audio_format, audio_format) {
  throw std::runtime_error("converting it is not available in this build (no libswresample)");
}

format_converter::~format_converter() = default;

std::span<const float> format_converter::convert(const float*, std::uint32_t) {
  return {};
}

}  // namespace ostrandel::cli
