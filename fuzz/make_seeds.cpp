// Writes the fuzz targets' seeds: FLV files the test builder makes (Enhanced FLV side tracks and
// an Opus stream among them) and the ffmpeg-made files it
// is given, each also with a zero-filled hole in the middle and with its tags again after its
// end (timestamps restarting, as a recorder that reconnects writes them); then each of those
// with a few control blocks for the player-session target (fuzz/session_control.h).
//   make_seeds OUT_DIR [FFMPEG_FLV...]
// writes OUT_DIR/files/* (plain files) and OUT_DIR/sessions/* (files with a control block).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/session_control.h"
#include "tests/support/flv_builder.h"

namespace ostrandel::testing {
namespace {

namespace fs = std::filesystem;

// Seeds stay small, so that each run is quick: a few dozen tags are enough to reach every path.
constexpr std::size_t largest_seed = 8000;

bytes metadata() {
  return amf::script(amf::ecma({
      amf::prop("duration", amf::number(1.04)),
      amf::prop("audiodatarate", amf::number(128)),
      amf::prop("stereo", amf::boolean(1)),
      amf::prop("encoder", amf::string("builder")),
      amf::prop("keywords", amf::strict({amf::string("a"), amf::number(2)})),
      amf::prop("nested", amf::object({amf::prop("inner", amf::string("x"))})),
      amf::prop("comment", amf::long_string("long")),
  }));
}

bytes builder_mp3(int restarts) {
  flv_builder f;
  f.header().script(metadata()).video(0, 40);
  for (int round = 0; round <= restarts; ++round)
    for (std::uint32_t i = 0; i < 40; ++i) {
      f.mp3(i * 26, 100);
      if (i % 8 == 0) f.video(i * 26, 60);
    }
  return f.data();
}

bytes builder_aac() {
  flv_builder f;
  // AAC LC, 44.1 kHz, stereo.
  f.header().script(metadata()).aac(0, 0, bytes{0x12, 0x10});
  for (std::uint32_t i = 0; i < 40; ++i)
    f.aac(i * 23, 1, bytes(60, static_cast<std::uint8_t>(i)));
  return f.data();
}

bytes builder_pcm() {
  flv_builder f;
  // PCM little-endian, 44.1 kHz, 16 bits, stereo.
  f.header().script(metadata());
  for (std::uint32_t i = 0; i < 30; ++i)
    f.audio(i * 10, bytes{0x3F} + bytes(176, 0));
  return f.data();
}

bytes builder_wrapping_timestamps() {
  flv_builder f;
  f.header();
  // The 24-bit timestamp wraps without TimestampExtended, as some writers do.
  for (std::uint32_t i = 0; i < 40; ++i)
    f.mp3((0xFFFF00 + i * 26) & 0xFFFFFF, 80);
  return f.data();
}

bytes builder_named_not_played() {
  flv_builder f;
  // Speex, then Nellymoser tags.
  f.header().script(metadata());
  for (std::uint32_t i = 0; i < 10; ++i)
    f.audio(i * 20, bytes{0xB6} + bytes(40, 1));
  for (std::uint32_t i = 0; i < 10; ++i)
    f.audio(200 + i * 20, bytes{0x6E} + bytes(64, 2));
  return f.data();
}

// Enhanced FLV: a legacy AAC track 0 with a multitrack side track (one track, many tracks, many
// codecs, behind a ModEx), then an Opus ExHeader stream alone.
bytes builder_multitrack() {
  flv_builder f;
  f.header().script(metadata()).aac(0, 0, bytes{0x12, 0x10});
  f.audio(0, bytes{0x95, 0x00} + text("mp4a") + bytes{1, 0x13, 0x90});
  for (std::uint32_t i = 0; i < 20; ++i) {
    f.aac(i * 23, 1, bytes(40, static_cast<std::uint8_t>(i)));
    const bytes frame(30, static_cast<std::uint8_t>(0x80 + i));
    switch (i % 4) {
      case 0:
        f.audio(i * 23, bytes{0x95, 0x01} + text("mp4a") + bytes{1} + frame);
        break;
      case 1:
        f.audio(i * 23, bytes{0x95, 0x11} + text("mp4a") + bytes{1} + be24(30) + frame + bytes{2} +
                            be24(30) + frame);
        break;
      case 2:
        f.audio(i * 23, bytes{0x95, 0x21} + text("Opus") + bytes{1} + be24(30) + frame +
                            text("fLaC") + bytes{2} + be24(30) + frame);
        break;
      default:
        f.audio(i * 23, bytes{0x97, 0x02, 0, 0, 9, 0x05, 0x01} + text("mp4a") + bytes{3} + frame);
    }
  }
  return f.data();
}

bytes builder_opus() {
  flv_builder f;
  f.header().script(metadata());
  f.audio(0, bytes{0x90} + text("Opus") + text("OpusHead") +
                 bytes{1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0});
  for (std::uint32_t i = 0; i < 20; ++i)
    f.audio(i * 20, bytes{0x91} + text("Opus") + bytes(40, static_cast<std::uint8_t>(i)));
  f.audio(400, bytes{0x92} + text("Opus"));
  return f.data();
}

// Cut at the last whole tag record at or below the bound.
bytes cut(const bytes& file, std::size_t bound) {
  if (file.size() <= bound || file.size() < 9) return file;
  std::size_t at = std::size_t{file[5]} << 24 | file[6] << 16 | file[7] << 8 | file[8];
  std::size_t end = at;
  while (at + 15 <= file.size()) {
    const std::size_t next =
        at + 15 + (std::size_t{file[at + 5]} << 16 | file[at + 6] << 8 | file[at + 7]);
    if (next > bound) break;
    end = at = next;
  }
  return bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::max(end, bound / 2)));
}

bytes with_hole(bytes file) {
  const std::size_t length = std::min<std::size_t>(300, file.size() / 4);
  const std::size_t from = file.size() / 2 - length / 2;
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(from),
            file.begin() + static_cast<std::ptrdiff_t>(from + length), 0);
  return file;
}

// The tags again after the end: the second run's timestamps start over.
bytes restarting(const bytes& file) {
  if (file.size() < 13) return file;
  const std::size_t first = std::size_t{file[5]} << 24 | file[6] << 16 | file[7] << 8 | file[8];
  if (first >= file.size()) return file;
  return file + bytes(file.begin() + static_cast<std::ptrdiff_t>(first), file.end());
}

struct control {
  const char* name;
  session_control c;
};

seek_record seek(seek_target target, std::uint32_t ms, std::uint8_t decodes, bool idle = false,
                 bool bitrate = false) {
  return {target, ms, 128, decodes, idle, bitrate};
}

// A few ways the player and its host behave; the fuzzer finds the rest.
std::vector<control> controls() {
  using enum seek_target;
  const std::vector<seek_record> usual = {seek(ms, 500, 2, true, true), seek(ms, 0, 1),
                                          seek(ms, 260, 3, false, true), seek(nan, 0, 1),
                                          seek(ms, 900, 2, true)};
  const std::vector<seek_record> odd = {seek(plus_inf, 0, 1),   seek(minus_inf, 0, 1),
                                        seek(negative, 300, 1), seek(huge, 0, 1),
                                        seek(max_ms, 0, 1),     seek(past_max, 0, 1)};
  return {
      {"plain", {.first_decodes = 3, .seeks = usual}},
      {"odd_targets", {.first_decodes = 2, .seeks = odd}},
      {"unseekable_unsized",
       {.unseekable = true, .size_hidden = true, .first_decodes = 2, .seeks = usual}},
      {"larger_short_reads",
       {.size = reported_size::larger,
        .size_base = 0x40,
        .size_shift = 4,
        .read_limit = 128,
        .first_decodes = 2,
        .output = decoder_output::silent_first,
        .silent_payloads = 2,
        .seeks = usual}},
      {"smaller_by_path",
       {.size = reported_size::smaller,
        .size_base = 0x10,
        .size_shift = 8,
        .by_path = true,
        .first_decodes = 2,
        .output = decoder_output::never,
        .seeks = usual}},
      {"read_fails",
       {.fault = host_fault::io,
        .fault_calls = failing_calls::read,
        .fault_at = 6,
        .first_decodes = 2,
        .seeks = usual}},
      {"seek_aborts",
       {.fault = host_fault::aborted,
        .fault_calls = failing_calls::seek,
        .fault_at = 2,
        .first_decodes = 2,
        .seeks = usual}},
      {"abort_signal", {.abort_at = 40, .first_decodes = 2, .seeks = usual}},
      {"any_call_fails",
       {.by_path = true,
        .fault = host_fault::natural,
        .fault_calls = failing_calls::any,
        .fault_at = 30,
        .first_decodes = 2,
        .output = decoder_output::rates_0_and_1,
        .seeks = usual}},
      {"track_info_fails",
       {.fault = host_fault::natural,
        .fault_calls = failing_calls::track_info,
        .fault_at = 3,
        .first_decodes = 1,
        .seeks = usual}},
  };
}

void write(const fs::path& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR [FFMPEG_FLV...]\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out / "files");
  fs::create_directories(out / "sessions");

  std::vector<std::pair<std::string, bytes>> bases = {
      {"builder_mp3", builder_mp3(0)},
      {"builder_aac", builder_aac()},
      {"builder_pcm", builder_pcm()},
      {"builder_wrapping", builder_wrapping_timestamps()},
      {"builder_not_played", builder_named_not_played()},
      {"builder_multitrack", builder_multitrack()},
      {"builder_opus", builder_opus()},
  };
  for (int i = 2; i < argc; ++i)
    bases.emplace_back("ffmpeg_" + fs::path(argv[i]).stem().string(),
                       cut(read(argv[i]), largest_seed / 2));
  const std::size_t made = bases.size();
  for (std::size_t i = 0; i < made; ++i) {
    bases.emplace_back(bases[i].first + "_hole", with_hole(bases[i].second));
    bases.emplace_back(bases[i].first + "_restart", restarting(bases[i].second));
  }

  for (const auto& [name, file] : bases) {
    write(out / "files" / (name + ".flv"), file);
    for (const control& c : controls())
      write(out / "sessions" / (name + "." + c.name), file + encode_control(c.c));
  }
  return 0;
}

}  // namespace
}  // namespace ostrandel::testing

int main(int argc, char** argv) {
  try {
    return ostrandel::testing::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
}
