/*
 * Runs ffmpeg and ffprobe through the shell and turns their output into packets, payloads, times
 * and samples that tests can compare with. The ffprobe and decoding helpers build a command, take
 * its whole standard output from run and parse it. make_with_ffmpeg instead leaves a file on disk,
 * named after its arguments, and reuses it on later calls. Paths are wrapped in single quotes for
 * the shell, so they must not contain one.
 */
#include "tests/support/reference_tools.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace ostrandel::testing {

const std::string& ffmpeg() {
  static const std::string path = OSTRANDEL_FFMPEG;
  return path;
}
const std::string& ffprobe() {
  static const std::string path = OSTRANDEL_FFPROBE;
  return path;
}

std::string generated_path(const std::string& name) {
  std::filesystem::path dir = OSTRANDEL_GENERATED_DIR;
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

std::string run(const std::string& command) {
  // popen starts a shell, so a null result means that the pipe or process could not be made. A
  // missing program shows up only in the status pclose returns.
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buf[4096];
  // Appending by count keeps zero bytes, which raw float samples contain. fread returns 0 at the
  // end of the output and so ends the loop.
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
    out.append(buf, n);
  if (pclose(p) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

std::string make_with_ffmpeg(const std::string& name, const std::string& arguments) {
  // Each test runs in a process of its own, several at once: a file is made once for a given
  // set of arguments, under a temporary name, and renamed into place whole.
  const std::string path =
      generated_path(std::to_string(std::hash<std::string>{}(arguments) % 100000) + "_" + name);
  if (std::filesystem::exists(path)) return path;
  // The process id keeps concurrent makers apart. The real extension comes last because ffmpeg
  // picks the output format from it; extension() brings its own dot, so 12_a.flv becomes
  // 12_a.flv.part77..flv in process 77.
  const std::string part = path + ".part" + std::to_string(getpid()) + "." +
                           std::filesystem::path(name).extension().string();
  run(ffmpeg() + " -nostdin -hide_banner -loglevel error -y " + arguments + " '" + part + "'");
  // Reached only when ffmpeg succeeded, since run throws otherwise. Both names are in one folder,
  // so the rename is atomic, and a second process finishing later just replaces one whole file
  // with another.
  std::filesystem::rename(part, path);
  return path;
}

namespace {

// The bytes of each hex dump ffprobe prints after a "KEY=" line: lines of "OFFSET: " and up to
// sixteen bytes in 40 columns of hex pairs and spaces, then the same bytes as text.
std::vector<std::vector<std::uint8_t>> hex_dumps(const std::string& text, const std::string& key) {
  // Eight offset digits, a colon and a space fill columns 0 to 9. The text after column 49 must be
  // cut off, as its characters could pass for hex digits.
  constexpr std::size_t hex_from = 10, hex_to = 50;
  std::vector<std::vector<std::uint8_t>> dumps;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    // A key line opens a dump even when no bytes follow, so an empty one still has its place in
    // the result.
    if (line == key + "=") {
      dumps.emplace_back();
      inside = true;
      continue;
    }
    if (!inside) continue;
    // The first line without an offset, such as a blank one, ends the dump. The length is tested
    // first so that line[8] exists.
    if (line.size() < hex_from || line[8] != ':') {
      inside = false;
      continue;
    }
    const std::string hex = line.substr(hex_from, hex_to - hex_from);
    // Spaces separate groups, not single bytes, and also pad a short last line: "1210 56" gives
    // 0x12, 0x10, 0x56.
    for (std::size_t i = 0; i + 1 < hex.size();) {
      if (hex[i] == ' ') {
        ++i;
        continue;
      }
      if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
        throw std::runtime_error("unexpected ffprobe dump line: " + line);
      dumps.back().push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return dumps;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> ffprobe_audio_payloads(const std::string& path) {
  return hex_dumps(run(ffprobe() + " -v error -select_streams a:0 -show_packets -show_data" +
                       " -show_entries packet=data '" + path + "'"),
                   "data");
}

std::vector<std::int64_t> ffprobe_audio_pts_ms(const std::string& path) {
  const std::string csv = run(ffprobe() +
                              " -v error -select_streams a:0 -show_entries packet=pts_time"
                              " -of csv=p=0 '" +
                              path + "'");
  std::vector<std::int64_t> times;
  std::istringstream lines(csv);
  std::string line;
  // pts_time is in seconds whatever the stream's time base: 0.023220 becomes 23. A line that is
  // not a number, such as N/A, makes stod throw std::invalid_argument.
  while (std::getline(lines, line))
    times.push_back(std::llround(std::stod(line) * 1000));
  return times;
}

std::vector<std::uint8_t> ffprobe_audio_extradata(const std::string& path) {
  const auto dumps =
      hex_dumps(run(ffprobe() + " -v error -select_streams a:0 -show_streams -show_data" +
                    " -show_entries stream=extradata '" + path + "'"),
                "extradata");
  if (dumps.size() != 1) throw std::runtime_error("no audio stream in " + path);
  return dumps[0];
}

std::vector<float> ffmpeg_float_decode(const std::string& path) {
  const std::string raw =
      run(ffmpeg() + " -nostdin -hide_banner -loglevel error -i '" + path + "' -vn -f f32le -");
  // The samples are copied because a character buffer need not be aligned for float. Their bytes
  // are not swapped, so the host must be little-endian like f32le.
  std::vector<float> out(raw.size() / sizeof(float));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
  return out;
}

std::vector<reference_packet> ffprobe_audio_packets(const std::string& path) {
  // pts, unlike pts_time, is counted in the stream's time base. It is in milliseconds for FLV,
  // whose time base is 1/1000.
  const std::string csv = run(ffprobe() +
                              " -v error -select_streams a:0 -show_packets -show_data_hash CRC32"
                              " -show_entries packet=pts,size,data_hash -of csv=p=0 '" +
                              path + "'");
  std::vector<reference_packet> packets;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    // pts,size,CRC32:xxxxxxxx in the order the entries are asked for.
    unsigned long pts = 0, size = 0, crc = 0;
    // The checksum is read as hex, the other two as decimal. A pts of N/A stops the scan at the
    // first field and throws.
    if (std::sscanf(line.c_str(), "%lu,%lu,CRC32:%lx", &pts, &size, &crc) != 3)
      throw std::runtime_error("unexpected ffprobe line: " + line);
    // The fields go in the order of the struct, which differs from the printed one.
    packets.push_back({static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(crc),
                       static_cast<std::uint32_t>(pts)});
  }
  return packets;
}

}  // namespace ostrandel::testing
