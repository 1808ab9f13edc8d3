#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrandel::testing {

// ffmpeg and ffprobe as found at configure time, and where generated files go.
const std::string& ffmpeg();
const std::string& ffprobe();
// A path in the build tree for a generated file; the folder is created when missing.
std::string generated_path(const std::string& name);

// Runs a shell command; returns its standard output, or throws std::runtime_error with the
// command when it exits non-zero. Every argument the tests pass is their own, never input.
std::string run(const std::string& command);

// Makes `name` with ffmpeg once per test run (arguments between input and output) and returns
// its path.
std::string make_with_ffmpeg(const std::string& name, const std::string& arguments);

struct reference_packet {
  std::uint32_t size;
  std::uint32_t crc;
  std::uint32_t pts_ms;
};

// The audio packets of a file as ffprobe reports them: size, CRC-32 of the data, pts in ms.
std::vector<reference_packet> ffprobe_audio_packets(const std::string& path);

// The data of the first audio stream's packets, in file order, as ffprobe shows them (for FLV
// without the tag's audio header byte).
std::vector<std::vector<std::uint8_t>> ffprobe_audio_payloads(const std::string& path);
// The presentation time of the first audio stream's packets, in file order, in milliseconds
// (rounded; any container's time base).
std::vector<std::int64_t> ffprobe_audio_pts_ms(const std::string& path);
// The first audio stream's codec extradata; empty when it has none.
std::vector<std::uint8_t> ffprobe_audio_extradata(const std::string& path);

// ffmpeg's decode of the file's first audio stream, as interleaved 32-bit float.
std::vector<float> ffmpeg_float_decode(const std::string& path);

}  // namespace ostrandel::testing
