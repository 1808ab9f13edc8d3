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

}  // namespace ostrandel::testing
