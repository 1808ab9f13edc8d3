/*
 * Builds a WAV header by hand and sends it and the samples through stdio. The constructor writes a
 * header with unknown sizes, write appends samples and counts their bytes, and close may put a
 * second header over the first. Both come from one function with the same format, so they have
 * equal length and the samples stay intact. A failure at any step sets a flag that only close
 * reports.
 */
#include "cli/wav_stdout.h"

#include <bit>

namespace ostrandel::cli {
namespace {

static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");

constexpr std::uint32_t unknown_size = 0xFFFFFFFF;
constexpr std::uint16_t format_pcm = 1, format_float = 3;

void put16(std::uint8_t*& p, std::uint16_t v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t*& p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p, static_cast<std::uint16_t>(v >> 16));
}
void put_tag(std::uint8_t*& p, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i)
    *p++ = static_cast<std::uint8_t>(tag[i]);
}

// RIFF, a fmt chunk (18 bytes for float, with its empty extension), the data chunk's head.
std::uint32_t header(std::uint8_t* out, std::uint32_t rate, std::uint32_t channels,
                     wav_format format, std::uint32_t data_size) {
  const bool f32 = format == wav_format::f32;
  const std::uint16_t bits = f32 ? 32 : 16;
  const std::uint32_t fmt_size = f32 ? 18 : 16;
  // 44 bytes for s16, 46 for f32.
  const std::uint32_t header_size = 12 + 8 + fmt_size + 8;
  std::uint8_t* p = out;
  put_tag(p, "RIFF");
  // The RIFF size leaves out its own tag and size field: 1000 data bytes of s16 give 1036.
  put32(p, data_size == unknown_size ? unknown_size : header_size - 8 + data_size);
  put_tag(p, "WAVE");
  put_tag(p, "fmt ");
  put32(p, fmt_size);
  put16(p, f32 ? format_float : format_pcm);
  put16(p, static_cast<std::uint16_t>(channels));
  put32(p, rate);
  put32(p, rate * channels * bits / 8);
  put16(p, static_cast<std::uint16_t>(channels * bits / 8));
  put16(p, bits);
  if (f32) put16(p, 0);
  put_tag(p, "data");
  put32(p, data_size);
  return static_cast<std::uint32_t>(p - out);
}

}  // namespace

wav_stdout::wav_stdout(std::FILE* out, std::uint32_t rate, std::uint32_t channels,
                       wav_format format)
    : out_(out), rate_(rate), channels_(channels), format_(format) {
  std::uint8_t h[64];
  const std::uint32_t n = header(h, rate, channels, format, unknown_size);
  failed_ = std::fwrite(h, 1, n, out_) != n;
}

void wav_stdout::write(const void* samples, std::uint32_t frames) {
  // Widened first, so that the product is not taken in 32 bits.
  const std::size_t bytes = std::size_t{frames} * channels_ * (format_ == wav_format::f32 ? 4 : 2);
  if (std::fwrite(samples, 1, bytes, out_) != bytes || std::fflush(out_) != 0) failed_ = true;
  data_bytes_ += bytes;
}

bool wav_stdout::close() {
  if (std::fflush(out_) != 0) failed_ = true;
  // A pipe cannot go back; a file gets its sizes (up to what 32 bits can say).
  if (!failed_ && data_bytes_ < unknown_size - 64 && std::fseek(out_, 0, SEEK_SET) == 0) {
    // The 64 bytes held back above keep the RIFF size, up to 38 more than the data, from wrapping
    // or reading as unknown.
    std::uint8_t h[64];
    const std::uint32_t n =
        header(h, rate_, channels_, format_, static_cast<std::uint32_t>(data_bytes_));
    if (std::fwrite(h, 1, n, out_) != n || std::fflush(out_) != 0) failed_ = true;
    // Anything written to the stream later then follows the samples.
    std::fseek(out_, 0, SEEK_END);
  }
  return !failed_;
}

}  // namespace ostrandel::cli
