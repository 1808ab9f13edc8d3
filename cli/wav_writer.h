#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ostrandel::cli {

enum class wav_format { f32, s16 };

// A WAV file being written from interleaved float samples; one implementation per audio file
// library. Failures raise std::runtime_error naming the file.
class wav_writer {
 public:
  // `expected_frames` (0: not known): how many frames are likely to come.
  wav_writer(const std::string& path, std::uint32_t rate, std::uint32_t channels, wav_format format,
             std::uint64_t expected_frames = 0);
  ~wav_writer();
  wav_writer(const wav_writer&) = delete;
  wav_writer& operator=(const wav_writer&) = delete;

  void write(const float* samples, std::uint32_t frames);
  // Finishes the file; a failure to do so raises, unlike the destructor.
  void close();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// Float to 16-bit, `n` samples: rounded to nearest (ties to even) and clipped, NaN to the
// lowest, so that 16-bit input decoded to float comes back unchanged.
void to_s16(const float* samples, std::size_t n, std::int16_t* out) noexcept;

}  // namespace ostrandel::cli
