#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/reference_tools.h"

namespace ostrandel::testing {

// The packet a seek to `ms` lands on: the audio tag nearest the time, ties to the later one.
std::size_t nearest_packet(const std::vector<reference_packet>& packets, std::uint32_t ms);

// ffmpeg's own decode of the audio: `ffmpeg -i F -vn -f f32le` (or s16le).
std::vector<float> ffmpeg_f32(const std::string& path);
std::vector<std::int16_t> ffmpeg_s16(const std::string& path);
// The same converted by ffmpeg to `rate` and `channels` (`-ar`, `-ac`).
std::vector<float> ffmpeg_f32_converted(const std::string& path, std::uint32_t rate,
                                        std::uint32_t channels);

// What ffprobe says of the first audio stream and the file.
struct probed_stream {
  std::string codec_name;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  double duration = 0;
};
probed_stream ffprobe_stream(const std::string& path);

// A WAV file as libsndfile reads it.
struct wav_contents {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  int subformat = 0;  // SF_FORMAT_FLOAT, SF_FORMAT_PCM_16, ...
  std::vector<float> samples;
  std::vector<std::int16_t> shorts;  // filled for 16-bit files
};
wav_contents read_wav(const std::string& path);

}  // namespace ostrandel::testing
