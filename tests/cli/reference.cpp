/*
 * Gets the expected values that tests compare against from outside tools: ffmpeg's raw decode,
 * ffprobe's JSON and libsndfile's reading of a WAV file. The ffmpeg functions differ only in the
 * sample type and output options they hand to one template, which captures the samples from
 * standard output.
 */
#include "tests/cli/reference.h"

#include <sndfile.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

template <class T>
std::vector<T> raw_decode(const std::string& path, const std::string& format) {
  const std::string raw = run(ffmpeg() + " -nostdin -hide_banner -loglevel error -i '" + path +
                              "' -vn " + format + " -");
  // Whole samples only: 10 bytes of float output give 2 elements, and the last 2 bytes are
  // dropped.
  std::vector<T> out(raw.size() / sizeof(T));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(T));
  return out;
}

}  // namespace

std::size_t nearest_packet(const std::vector<reference_packet>& packets, std::uint32_t ms) {
  const auto distance = [ms](const reference_packet& p) {
    // The times are unsigned, so the smaller is taken from the larger; otherwise the difference
    // would wrap.
    return p.pts_ms > ms ? p.pts_ms - ms : ms - p.pts_ms;
  };
  std::size_t k = 0;
  for (std::size_t i = 0; i < packets.size(); ++i)
    if (distance(packets[i]) <= distance(packets[k])) k = i;
  return k;
}

std::vector<float> ffmpeg_f32(const std::string& path) {
  return raw_decode<float>(path, "-f f32le");
}

std::vector<std::int16_t> ffmpeg_s16(const std::string& path) {
  return raw_decode<std::int16_t>(path, "-f s16le");
}

std::vector<float> ffmpeg_f32_converted(const std::string& path, std::uint32_t rate,
                                        std::uint32_t channels) {
  return raw_decode<float>(
      path, "-ar " + std::to_string(rate) + " -ac " + std::to_string(channels) + " -f f32le");
}

probed_stream ffprobe_stream(const std::string& path) {
  const auto j = nlohmann::json::parse(
      run(ffprobe() +
          " -v error -select_streams a:0 -show_entries"
          " stream=codec_name,sample_rate,channels:format=duration -of json '" +
          path + "'"));
  const auto& s = j.at("streams").at(0);
  probed_stream p;
  p.codec_name = s.at("codec_name").get<std::string>();
  // ffprobe's JSON holds the sample rate and duration as strings but the channel count as a
  // number.
  p.sample_rate = static_cast<std::uint32_t>(std::stoul(s.at("sample_rate").get<std::string>()));
  p.channels = s.at("channels").get<std::uint32_t>();
  p.duration = std::stod(j.at("format").at("duration").get<std::string>());
  return p;
}

wav_contents read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // A failed open leaves no handle, so the error is asked for with a null one.
  if (!f) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  wav_contents w;
  w.rate = static_cast<std::uint32_t>(info.samplerate);
  w.channels = static_cast<std::uint32_t>(info.channels);
  w.subformat = info.format & SF_FORMAT_SUBMASK;
  // Counts single values, while the sf_readf calls below count frames: 100 stereo frames need room
  // for 200.
  const auto n = static_cast<std::size_t>(info.frames) * w.channels;
  if (w.subformat == SF_FORMAT_PCM_16) {
    w.shorts.resize(n);
    sf_readf_short(f, w.shorts.data(), info.frames);
  } else {
    w.samples.resize(n);
    sf_readf_float(f, w.samples.data(), info.frames);
  }
  sf_close(f);
  return w;
}

}  // namespace ostrandel::testing
