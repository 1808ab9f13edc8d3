// Writes the fuzz targets' seeds: FLV files the test builder makes (every codec, format changes,
// Enhanced FLV streams of each codec, their track layouts and SequenceStarts among them, time
// lines that hide restarts and damage between probes) and
// the ffmpeg-made files it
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

// A live stream's titles: onMetaData again with the next song, onTextData and onCuePoint (its
// fields in "parameters") between the audio tags. The byte after the last tag makes the fuzz
// target's file a stream (it cannot seek, its size is unknown).
bytes builder_live_titles() {
  flv_builder f;
  f.header().script(metadata());
  for (std::uint32_t i = 0; i < 24; ++i) {
    if (i == 6)
      f.script(amf::script(amf::ecma(
          {amf::prop("title", amf::string("next")), amf::prop("audiodatarate", amf::number(64))})));
    if (i == 12)
      f.script(amf::script(amf::object({amf::prop("title", amf::string("t"))}), "onTextData"));
    if (i == 18)
      f.script(amf::script(
          amf::object(
              {amf::prop("name", amf::string("c")),
               amf::prop("parameters", amf::object({amf::prop("artist", amf::string("a"))}))}),
          "onCuePoint"));
    f.audio(i * 10, bytes{0x3F} + bytes(176, 0));
  }
  return f.data() + bytes{0x03};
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

// The formats beyond PCM, MP3 and AAC, one seed each: ADPCM, Nellymoser at its three codes,
// G.711 A-law then mu-law, Speex.
std::vector<std::pair<std::string, bytes>> builder_legacy_codecs() {
  const struct {
    const char* name;
    std::vector<std::uint8_t> headers;  // the header byte of each stretch
  } codecs[] = {
      {"builder_adpcm", {0x1E, 0x1B}},
      {"builder_nellymoser", {0x42, 0x52, 0x6A}},
      {"builder_g711", {0x72, 0x82}},
      {"builder_speex", {0xB2}},
  };
  std::vector<std::pair<std::string, bytes>> out;
  for (const auto& c : codecs) {
    flv_builder f;
    f.header().script(metadata());
    std::uint32_t ts = 0;
    for (std::uint8_t header : c.headers)
      for (std::uint32_t i = 0; i < 12; ++i, ts += 32)
        f.audio(ts, bytes{header} + bytes(64, static_cast<std::uint8_t>(ts)));
    out.emplace_back(c.name, f.data());
  }
  return out;
}

// Speex as GStreamer's flvmux writes it, the header and comment packets as the first audio
// tags, its header saying two frames a packet: packets of two silence frames of five bits and
// the terminator's padding, then a last packet of one frame.
bytes builder_speex_packets() {
  bytes header(80, 0);
  const std::string magic = "Speex   1.2.1";
  std::copy(magic.begin(), magic.end(), header.begin());
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(28, 1), put(32, 80), put(36, 16000), put(40, 1), put(44, 4), put(48, 1);
  put(52, 0xFFFFFFFF), put(56, 320), put(64, 2);
  const std::string vendor = "Encoded with GStreamer Speexenc";
  bytes comment = {static_cast<std::uint8_t>(vendor.size()), 0, 0, 0};
  comment.insert(comment.end(), vendor.begin(), vendor.end());
  comment.insert(comment.end(), {0, 0, 0, 0, 1});
  const bytes two_frames = {0x00, 0x1F}, one_frame = {0x00, 0x7F};
  flv_builder f;
  f.header().script(metadata());
  f.audio(0, bytes{0xB2} + header).audio(0, bytes{0xB2} + comment);
  std::uint32_t ts = 0;
  for (int i = 0; i < 24; ++i, ts += 40)
    f.audio(ts, bytes{0xB2} + two_frames);
  f.audio(ts, bytes{0xB2} + one_frame);
  return f.data();
}

// Two recordings of different formats and more, joined: PCM 44.1 kHz stereo, PCM 22.05 kHz
// mono, MP3, AAC, AAC in another configuration.
bytes builder_format_changes() {
  flv_builder f;
  f.header().script(metadata());
  std::uint32_t ts = 0;
  for (std::uint32_t i = 0; i < 8; ++i, ts += 10)
    f.audio(ts, bytes{0x3F} + bytes(64, 1));
  for (std::uint32_t i = 0; i < 8; ++i, ts += 10)
    f.audio(ts, bytes{0x3A} + bytes(32, 2));
  for (std::uint32_t i = 0; i < 8; ++i, ts += 26)
    f.mp3(ts, 60);
  f.aac(ts, 0, {0x12, 0x10});
  for (std::uint32_t i = 0; i < 8; ++i, ts += 23)
    f.aac(ts, 1, bytes(40, static_cast<std::uint8_t>(i)));
  f.aac(ts, 0, {0x13, 0x88});
  for (std::uint32_t i = 0; i < 8; ++i, ts += 46)
    f.aac(ts, 1, bytes(30, static_cast<std::uint8_t>(0x40 + i)));
  return f.data();
}

bytes streaminfo_seed() {
  bytes b(34, 0);
  b[0] = 0x10;
  b[2] = 0x10;
  b[10] = 0x0A;  // 44100 Hz, stereo, 16 bits
  b[11] = 0xC4;
  b[12] = 0x42;
  b[13] = 0xF0;
  return b;
}

bytes opus_head_seed(std::uint8_t channels, std::uint8_t family, const bytes& table = {}) {
  return text("OpusHead") + bytes{1, channels, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, family} + table;
}

// An Enhanced FLV stream of each codec, with its SequenceStart, a MultichannelConfig and coded
// frames in the layouts writers use.
std::vector<std::pair<std::string, bytes>> builder_ex_codecs() {
  const struct {
    const char* name;
    const char* fourcc;
    bytes sequence_start;
    bytes frame;
  } codecs[] = {
      {"builder_ex_opus", "Opus", opus_head_seed(2, 0), {0xFC, 0xFF, 0xFE}},
      {"builder_ex_opus_surround",
       "Opus",
       opus_head_seed(6, 1, {4, 2, 0, 4, 1, 2, 3, 5}),
       {0xFC, 1}},
      {"builder_ex_flac",
       "fLaC",
       text("fLaC") + bytes{0x80, 0, 0, 34} + streaminfo_seed(),
       {0xFF, 0xF8, 0x69, 0x08}},
      {"builder_ex_ac3", "ac-3", {}, {0x0B, 0x77, 0x12, 0x34}},
      {"builder_ex_eac3", "ec-3", {}, {0x0B, 0x77, 0x01, 0x7F}},
      {"builder_ex_aac", "mp4a", {0x12, 0x10}, {0x21, 0x10, 0x04}},
      {"builder_ex_mp3", ".mp3", {}, {0xFF, 0xFB, 0x90, 0x64}},
  };
  std::vector<std::pair<std::string, bytes>> out;
  for (const auto& c : codecs) {
    flv_builder f;
    f.header().script(metadata());
    f.audio(0, bytes{0x90} + text(c.fourcc) + c.sequence_start);
    f.audio(0, bytes{0x94} + text(c.fourcc) + bytes{1, 2, 0, 0, 0, 3});
    for (std::uint32_t i = 0; i < 24; ++i) {
      const bytes frame = c.frame + bytes(40, static_cast<std::uint8_t>(i));
      if (i % 3 == 0)
        f.audio(i * 20, bytes{0x91} + text(c.fourcc) + frame);
      else if (i % 3 == 1)
        f.audio(i * 20, bytes{0x95, 0x01} + text(c.fourcc) + bytes{0} + frame);
      else
        f.audio(i * 20, bytes{0x97, 0x02, 0x00, 0x30, 0x39, 0x01} + text(c.fourcc) + frame);
    }
    f.audio(480, bytes{0x92} + text(c.fourcc));
    out.emplace_back(c.name, f.data());
  }
  return out;
}

// Enhanced FLV tracks: 2 and 1 before track 0, a tag of many tracks longer than the opening's
// probe, a SequenceStart longer than it, another configuration mid-stream; and SequenceStarts
// no decoder could take.
std::vector<std::pair<std::string, bytes>> builder_ex_tracks() {
  std::vector<std::pair<std::string, bytes>> out;
  {
    flv_builder f;
    f.header().script(metadata());
    f.audio(0, bytes{0x95, 0x00} + text("mp4a") + bytes{2, 0x12, 0x10});
    f.audio(0, bytes{0x95, 0x00} + text("ac-3") + bytes{1});
    for (std::uint32_t i = 0; i < 4; ++i) {
      f.audio(i * 20, bytes{0x95, 0x01} + text("mp4a") + bytes{2} + bytes(30, 2));
      f.audio(i * 20, bytes{0x95, 0x01} + text("ac-3") + bytes{1} + bytes(30, 1));
    }
    f.audio(80, bytes{0x90} + text("Opus") + opus_head_seed(2, 0));
    for (std::uint32_t i = 4; i < 16; ++i) {
      f.audio(i * 20, bytes{0x95, 0x11} + text("Opus") + bytes{1} + be24(300) + bytes(300, 1) +
                          bytes{0} + be24(20) + bytes(20, 0));
      if (i == 10) f.audio(i * 20, bytes{0x90} + text("Opus") + opus_head_seed(1, 0));
    }
    out.emplace_back("builder_ex_tracks", f.data());
  }
  {
    bytes table = {240, 0};
    for (int i = 0; i < 240; ++i)
      table.push_back(static_cast<std::uint8_t>(i));
    flv_builder f;
    f.header().audio(0, bytes{0x90} + text("Opus") + opus_head_seed(240, 255, table));
    for (std::uint32_t i = 0; i < 8; ++i)
      f.audio(i * 20, bytes{0x91} + text("Opus") + bytes(50, static_cast<std::uint8_t>(i)));
    out.emplace_back("builder_ex_long_sequence_start", f.data());
  }
  const struct {
    const char* name;
    bytes tag;
  } refused[] = {
      {"builder_ex_opus_no_channels", bytes{0x90} + text("Opus") + opus_head_seed(0, 0)},
      {"builder_ex_opus_family_3", bytes{0x90} + text("Opus") + opus_head_seed(2, 3, {1, 1, 0, 1})},
      {"builder_ex_flac_short", bytes{0x90} + text("fLaC") + text("fLaC") + bytes(30, 7)},
      {"builder_ex_aac_short", bytes{0x90} + text("mp4a") + bytes{0x12}},
  };
  for (const auto& r : refused) {
    flv_builder f;
    f.header().audio(0, r.tag);
    for (std::uint32_t i = 0; i < 6; ++i)
      f.audio(i * 20, bytes{static_cast<std::uint8_t>(0x91)} +
                          bytes(r.tag.begin() + 1, r.tag.begin() + 5) +
                          bytes(20, static_cast<std::uint8_t>(i)));
    out.emplace_back(r.name, f.data());
  }
  return out;
}

// Time lines that probes alone would see wrong, each hidden between two probes of a file this
// small (the session target maps such files by probes when built with the small map sizes):
// one fall back, short or long, and the long one with the length in onMetaData, which a fresh
// instance and one that played through must both seek by; a short
// session first, joined with its own header; a restart behind big video tags at the end; a
// flapping publisher; three damaged timestamps in a row; a second session standing still;
// timestamps standing at 0, then counting from 0; a stream starting just before the 24-bit wrap,
// then zeros.
std::vector<std::pair<std::string, bytes>> builder_time_lines() {
  constexpr std::uint32_t tags = 90, frame = 26, payload = 50;
  const auto line = [&](auto raw_of, double duration = 0) {
    flv_builder f;
    f.header();
    if (duration > 0)
      f.script(amf::script(amf::ecma({amf::prop("duration", amf::number(duration))})));
    for (std::uint32_t i = 0; i < tags; ++i)
      f.mp3(raw_of(i, i * frame), payload);
    return f;
  };
  std::vector<std::pair<std::string, bytes>> out;
  for (const std::uint32_t back : {130u, 1200u})
    out.emplace_back("builder_time_fall_back_" + std::to_string(back),
                     line([back](std::uint32_t, std::uint32_t ms) {
                       return ms < 1200 ? ms : ms - back;
                     }).data());
  out.emplace_back("builder_time_fall_back_1200_with_duration",
                   line([](std::uint32_t, std::uint32_t ms) { return ms < 1200 ? ms : ms - 1200; },
                        (tags * frame) / 1000.0)
                       .data());
  {
    flv_builder f;
    f.header();
    for (std::uint32_t i = 0; i < 12; ++i)
      f.mp3(i * frame, payload);
    f.trailer().raw(text("FLV") + bytes{1, 5, 0, 0, 0, 9} + be32(0));
    for (std::uint32_t i = 0; i < tags - 12; ++i)
      f.mp3(i * frame, payload);
    out.emplace_back("builder_time_short_session_joined", f.data());
  }
  {
    flv_builder f;
    f.header();
    for (std::uint32_t i = 0; i < 70; ++i)
      f.mp3(i < 60 ? i * frame : (i - 60) * frame, payload);
    for (std::uint32_t i = 0; i < 3; ++i)
      f.video(1900 + i * 40, 1200);
    out.emplace_back("builder_time_restart_behind_video", f.data());
  }
  out.emplace_back("builder_time_flapping", line([](std::uint32_t i, std::uint32_t) {
                                              return (i % (10 + i / 30 * 5)) * frame;
                                            }).data());
  out.emplace_back("builder_time_three_damaged", line([](std::uint32_t i, std::uint32_t ms) {
                                                   return i >= 40 && i < 43 ? 0 : ms;
                                                 }).data());
  out.emplace_back("builder_time_second_session_standing",
                   line([](std::uint32_t i, std::uint32_t ms) { return i < 30 ? ms : 0; }).data());
  out.emplace_back("builder_time_standing_then_counting", line([](std::uint32_t i, std::uint32_t) {
                                                            return i < 30 ? 0 : (i - 30) * frame;
                                                          }).data());
  {
    flv_builder f =
        line([](std::uint32_t, std::uint32_t ms) { return (0xFFFFFF - 500 + ms) & 0xFFFFFF; });
    bytes b = f.data();
    b.resize(b.size() + 1500, 0);
    out.emplace_back("builder_time_wrap_then_zeros", b);
  }
  return out;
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

// The middle audio tag's DataSize grown by one flipped bit, the highest that leaves it inside
// the file: what follows it does not confirm it, and the next record lies inside what it claims.
bytes swollen(bytes file) {
  if (file.size() < 13) return file;
  std::vector<std::size_t> audio;
  std::size_t at = std::size_t{file[5]} << 24 | file[6] << 16 | file[7] << 8 | file[8];
  while (at + 15 <= file.size()) {
    if (file[at + 4] == 8) audio.push_back(at);
    at += 15 + (std::size_t{file[at + 5]} << 16 | file[at + 6] << 8 | file[at + 7]);
  }
  if (audio.empty()) return file;
  at = audio[audio.size() / 2];
  const std::uint32_t size = std::uint32_t{file[at + 5]} << 16 | file[at + 6] << 8 | file[at + 7];
  const std::size_t room = file.size() - (at + 15);
  for (int bit = 23; bit >= 4; --bit) {
    const std::uint32_t grown = size | std::uint32_t{1} << bit;
    if (grown == size || grown > room / 2) continue;
    file[at + 5] = static_cast<std::uint8_t>(grown >> 16);
    file[at + 6] = static_cast<std::uint8_t>(grown >> 8);
    file[at + 7] = static_cast<std::uint8_t>(grown);
    break;
  }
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
      {"builder_live_titles", builder_live_titles()},
      {"builder_wrapping", builder_wrapping_timestamps()},
      {"builder_not_played", builder_named_not_played()},
      {"builder_multitrack", builder_multitrack()},
      {"builder_opus", builder_opus()},
      {"builder_format_changes", builder_format_changes()},
      {"builder_speex_packets", builder_speex_packets()},
  };
  for (auto& more :
       {builder_legacy_codecs(), builder_ex_codecs(), builder_ex_tracks(), builder_time_lines()})
    bases.insert(bases.end(), more.begin(), more.end());
  for (int i = 2; i < argc; ++i)
    bases.emplace_back("ffmpeg_" + fs::path(argv[i]).stem().string(),
                       cut(read(argv[i]), largest_seed / 2));
  const std::size_t made = bases.size();
  for (std::size_t i = 0; i < made; ++i) {
    bases.emplace_back(bases[i].first + "_hole", with_hole(bases[i].second));
    bases.emplace_back(bases[i].first + "_restart", restarting(bases[i].second));
    if (bases[i].first.starts_with("ffmpeg_mp3") || bases[i].first == "builder_opus")
      bases.emplace_back(bases[i].first + "_swollen", swollen(bases[i].second));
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
