// Writes the fuzz targets' seeds: FLV files the test builder makes (Enhanced FLV side tracks and
// an Opus stream among them) and the ffmpeg-made files it
// is given, each also with a zero-filled hole in the middle and with its tags again after its
// end (timestamps restarting, as a recorder that reconnects writes them); then each of those
// with a few control blocks for the player-session target (layout there).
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

struct seek_record {
  std::uint8_t kind;  // the target's kind, as the session target reads it
  std::uint32_t ms;
  std::uint8_t decodes;
  std::uint8_t after;  // pass_idle, running_bitrate
};

struct control {
  const char* name;
  std::uint8_t c[16];
  std::vector<seek_record> seeks;
};

// A few ways the player and its host behave; the fuzzer finds the rest.
std::vector<control> controls() {
  const std::vector<seek_record> usual = {
      {7, 500, 2, 3}, {7, 0, 1, 0}, {7, 260, 3, 2}, {0, 0, 1, 0}, {7, 900, 2, 1}};
  const std::vector<seek_record> odd = {{1, 0, 1, 0}, {2, 0, 1, 0}, {3, 300, 1, 0},
                                        {4, 0, 1, 0}, {5, 0, 1, 0}, {6, 0, 1, 0}};
  return {
      {"plain", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x35, 0, 0, 0, 0, 0, 0}, usual},
      {"odd_targets", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x26, 0, 0, 0, 0, 0, 0}, odd},
      {"unseekable_unsized", {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0, 0, 0, 0, 0}, usual},
      {"larger_short_reads",
       {0x14, 0x40, 0x04, 0x7F, 0, 0, 0, 0, 0, 0x23, 0x09, 0, 0, 0, 0, 0},
       usual},
      {"smaller_by_path", {0x28, 0x10, 0x08, 0, 0, 0, 0, 0, 0, 0x23, 0x02, 0, 0, 0, 0, 0}, usual},
      {"read_fails", {0, 0, 0, 0, 0x01, 6, 0, 0, 0, 0x25, 0, 0, 0, 0, 0, 0}, usual},
      {"seek_aborts", {0, 0, 0, 0, 0x0A, 2, 0, 0, 0, 0x25, 0, 0, 0, 0, 0, 0}, usual},
      {"abort_signal", {0, 0, 0, 0, 0, 0, 0, 40, 0, 0x25, 0, 0, 0, 0, 0, 0}, usual},
      {"any_call_fails", {0x20, 0, 0, 0, 0x2B, 30, 0, 0, 0, 0x25, 0x03, 0, 0, 0, 0, 0}, usual},
      {"track_info_fails", {0, 0, 0, 0, 0x27, 3, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0}, usual},
  };
}

bytes with_control(const bytes& file, const control& c) {
  bytes out = file;
  // The records nearest the control block come first.
  for (auto it = c.seeks.rbegin(); it != c.seeks.rend(); ++it) {
    const std::uint32_t ms = it->ms;
    out = out + bytes{it->kind,
                      static_cast<std::uint8_t>(ms),
                      static_cast<std::uint8_t>(ms >> 8),
                      static_cast<std::uint8_t>(ms >> 16),
                      static_cast<std::uint8_t>(ms >> 24),
                      128,
                      it->decodes,
                      it->after};
  }
  out = out + bytes(c.c, c.c + sizeof c.c);
  // The seek count the block names must match what was written.
  out[out.size() - 16 + 9] =
      static_cast<std::uint8_t>((out[out.size() - 16 + 9] & 0xF0) | (c.seeks.size() & 15));
  return out;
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
      write(out / "sessions" / (name + "." + c.name), with_control(file, c));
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
