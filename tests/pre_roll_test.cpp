// Each codec's pre-roll, and where it starts among tags built byte by byte.
#include "component/pre_roll.h"
#include "demux/audio_packet.h"
#include "demux/speex_packet.h"
#include "demux/stream_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/flv_builder.h"

namespace ostrandel::testing {
namespace {

// The tags before the target's, the one right before it first, and the target's (none given:
// empty), each given as its tag's data and time and shown as the packet reader hands its payload
// on. Reads of the target's are not counted.
struct listed_tag {
  bytes data;
  double ms = 0;
};
class listed_tags final : public earlier_tags {
 public:
  listed_tags(std::vector<listed_tag> newest_first, listed_tag target)
      : tags_(std::move(newest_first)), target_(std::move(target)) {}
  explicit listed_tags(const std::vector<bytes>& newest_first, bytes target = {})
      : target_{std::move(target)} {
    for (const bytes& b : newest_first)
      tags_.push_back({b});
  }
  std::uint32_t count() const noexcept override { return static_cast<std::uint32_t>(tags_.size()); }
  std::uint32_t payload_size(std::uint32_t k, abort_callback&) override { return payload(k).size; }
  std::uint32_t read(std::uint32_t k, std::uint8_t* buffer, std::uint32_t size,
                     abort_callback&) override {
    if (k != 0) ++reads;
    const payload_span p = payload(k);
    const auto n = std::min(size, p.size);
    if (n) std::memcpy(buffer, tag(k).data.data() + p.offset, n);
    return n;
  }
  double time_ms(std::uint32_t k, abort_callback&) override { return tag(k).ms; }
  int reads = 0;

 private:
  const listed_tag& tag(std::uint32_t k) const { return k == 0 ? target_ : tags_.at(k - 1); }
  payload_span payload(std::uint32_t k) const {
    const bytes& d = tag(k).data;
    return legacy_payload(d.data(), static_cast<std::uint32_t>(d.size()), codec_setup{});
  }

  std::vector<listed_tag> tags_;
  listed_tag target_;
};

enum class mpeg { v1, v2, v25 };

struct frame_spec {
  mpeg version = mpeg::v1;
  std::uint32_t main_data_begin = 0;
  std::uint32_t main_data_bytes = 300;  // after the header, CRC and side information
  bool mono = false;
  bool crc = false;
  int layer = 3;
};

// An MP3 tag's data: the audio header byte, a frame header, CRC, side information (only
// main_data_begin set), then main data.
bytes mp3_tag(const frame_spec& f) {
  const std::uint8_t version_bits = f.version == mpeg::v1 ? 3 : f.version == mpeg::v2 ? 2 : 0;
  const std::uint8_t layer_bits = static_cast<std::uint8_t>(4 - f.layer);
  bytes b = {
      0x2F, 0xFF,
      static_cast<std::uint8_t>(0xE0 | version_bits << 3 | layer_bits << 1 | (f.crc ? 0 : 1)), 0x90,
      static_cast<std::uint8_t>(f.mono ? 0xC0 : 0x00)};
  if (f.crc) b = b + bytes{0x12, 0x34};
  const bool lsf = f.version != mpeg::v1;
  const std::size_t side = lsf ? (f.mono ? 9 : 17) : (f.mono ? 17 : 32);
  bytes s(side, 0);
  if (f.layer == 3) {
    if (lsf) {
      s[0] = static_cast<std::uint8_t>(f.main_data_begin);
    } else {
      s[0] = static_cast<std::uint8_t>(f.main_data_begin >> 1);
      s[1] = static_cast<std::uint8_t>((f.main_data_begin & 1) << 7);
    }
  }
  return b + s + bytes(f.main_data_bytes, 0xAA);
}

stream_description played(codec_family family, std::uint32_t rate = 44100,
                          std::uint32_t object_type = 2) {
  stream_description s;
  s.setup.played = true;
  s.setup.family = family;
  s.setup.codec_rate = rate;
  s.setup.aac_object_type = object_type;
  return s;
}

struct mp3_case {
  const char* what;
  std::vector<bytes> before;  // newest first
  std::uint32_t expected;
  bool runs_out = false;  // the need is not met within the tags
  bytes target = {};      // the target's tag, where it matters
};

TEST(pre_roll, mp3_covers_the_reservoir_of_the_frames_the_target_needs_exact) {
  const auto v1 = [](std::uint32_t mdb, std::uint32_t main = 300) {
    frame_spec f;
    f.main_data_begin = mdb;
    f.main_data_bytes = main;
    return mp3_tag(f);
  };
  const auto lsf = [](mpeg v, std::uint32_t mdb, std::uint32_t main = 100) {
    frame_spec f;
    f.version = v;
    f.mono = true;
    f.main_data_begin = mdb;
    f.main_data_bytes = main;
    return mp3_tag(f);
  };
  frame_spec crc_mono;
  crc_mono.crc = crc_mono.mono = true;
  crc_mono.main_data_begin = 301;
  frame_spec layer2;
  layer2.layer = 2;
  frame_spec layer1;
  layer1.layer = 1;
  frame_spec reserved_layer;
  reserved_layer.layer = 4;  // layer bits 0
  bytes bad_bitrate = v1(0);
  bad_bitrate[3] = 0xF0;  // bitrate index 15
  bytes free_format = v1(0);
  free_format[3] = 0x00;  // bitrate index 0

  const mp3_case cases[] = {
      // MPEG 1: the frame before the target's decodes exactly once its main data is there.
      {"its main data all in its own frame", {v1(0), v1(0), v1(0)}, 1},
      {"in the frame before it", {v1(100), v1(0), v1(0)}, 2},
      {"exactly the frame before's main data", {v1(300), v1(0), v1(0)}, 2},
      {"one byte more", {v1(301), v1(0), v1(0)}, 3},
      {"511 bytes over frames of 200", {v1(511), v1(0, 200), v1(0, 200), v1(0, 200), v1(0)}, 4},
      // The reservoir of the target's own frame and of the one before it never matter beyond
      // the earliest frame that must be exact.
      {"only the earliest exact frame counts", {v1(0), v1(400), v1(400)}, 1},
      // MPEG 2 and 2.5, one granule a frame: the two frames before the target's.
      {"MPEG 2, the second frame back's main data", {lsf(mpeg::v2, 255), lsf(mpeg::v2, 0)}, 2},
      {"MPEG 2, in the frame before it",
       {lsf(mpeg::v2, 0), lsf(mpeg::v2, 80), lsf(mpeg::v2, 0), lsf(mpeg::v2, 0)},
       3},
      {"MPEG 2.5 over frames of 40 bytes",
       {lsf(mpeg::v25, 0), lsf(mpeg::v25, 255), lsf(mpeg::v25, 0, 40), lsf(mpeg::v25, 0, 40),
        lsf(mpeg::v25, 0, 40), lsf(mpeg::v25, 0, 40), lsf(mpeg::v25, 0, 40), lsf(mpeg::v25, 0, 40),
        lsf(mpeg::v25, 0, 40), lsf(mpeg::v25, 0, 40)},
       9},
      // Tags the packet reader passes over hold no frame and no main data.
      {"a tag without frame sync between",
       {v1(300), bytes{0x2F, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0}, v1(0), v1(0)},
       3},
      {"an empty tag between", {v1(300), bytes{}, v1(0), v1(0)}, 3},
      {"a reserved layer between", {v1(300), mp3_tag(reserved_layer), v1(0), v1(0)}, 3},
      {"the bad bitrate between", {v1(300), bad_bitrate, v1(0), v1(0)}, 3},
      {"a free-format frame between", {v1(300), free_format, v1(0), v1(0)}, 3},
      {"a free-format frame just before the target", {free_format, v1(300), v1(0)}, 3},
      // A CRC moves the side information and takes two bytes of main data; mono side
      // information is 17 bytes in MPEG 1.
      {"main_data_begin after a CRC", {mp3_tag(crc_mono), v1(0, 300), v1(0)}, 3},
      {"the main data of a mono frame with CRC", {v1(300), mp3_tag(crc_mono), v1(0)}, 2},
      {"and not a byte more", {v1(301), mp3_tag(crc_mono), v1(0)}, 3},
      // Layers I and II keep no reservoir: the frame before, for the synthesis filter bank.
      {"layer II", {mp3_tag(layer2), mp3_tag(layer2)}, 1},
      // A layer III target finds its main data only in layer III frames: the first before it
      // is the one that must be exact.
      {"a layer I frame before a layer III target",
       {mp3_tag(layer1), v1(300), v1(0), v1(0)},
       3,
       false,
       v1(100)},
      {"and before a layer I target", {mp3_tag(layer1), v1(300), v1(0)}, 1, false, mp3_tag(layer1)},
      {"fewer tags than the reservoir reaches", {v1(511, 100), v1(0, 100)}, 2, true},
      {"and the earliest is no frame", {v1(511, 100), v1(0, 100), bytes{}, bytes{}}, 2, true},
      {"none before the target's", {}, 0, true},
      // Fed all the same: the earliest fed, where the need is not met.
      {"only frames the decoder refuses before", {bad_bitrate, mp3_tag(reserved_layer)}, 2, true},
  };
  for (const mp3_case& c : cases) {
    SCOPED_TRACE(c.what);
    listed_tags tags(c.before, c.target);
    abort_callback_none abort;
    const pre_roll p = pre_roll_tags(played(codec_family::mp3).setup, tags, abort);
    EXPECT_EQ(p.tags, c.expected);
    EXPECT_EQ(p.met, !c.runs_out);
    // One read a tag looked at, and none past the answer once the need is met.
    EXPECT_EQ(tags.reads, static_cast<int>(c.runs_out ? c.before.size() : c.expected));
  }
}

stream_description opus_skipping(std::uint32_t pre_skip) {
  stream_description s = played(codec_family::opus, 48000);
  s.setup.pre_skip = pre_skip;
  return s;
}

// Wideband Speex whose header says `frames` frames a packet.
stream_description speex_of(std::uint32_t frames) {
  stream_description s = played(codec_family::speex, 16000);
  std::uint8_t header[speex_header_size];
  make_speex_header(1, frames, header);
  s.setup.config.assign(header, speex_header_size);
  return s;
}

// Tags every `step_ms` from 0 on, the last at `target_ms` the target's.
std::vector<listed_tag> every(double step_ms, double target_ms, const bytes& data) {
  std::vector<listed_tag> t;
  for (double ms = target_ms - step_ms; ms >= 0; ms -= step_ms)
    t.push_back({data, std::round(ms)});
  return t;
}

TEST(pre_roll, the_last_payload_a_pre_roll_before_the_targets_tag) {
  const bytes aac = {0xAF, 0x01, 0x21, 0x10, 0x04};
  const bytes sequence_header = {0xAF, 0x00, 0x12, 0x10};
  const bytes too_short = {0xAF, 0x01};
  const bytes mp3 = {0x2F, 0xFF, 0xFB, 0x90, 0x00};  // fed: the tags of the Opus and Speex rows
  const double aac_ms = 1024 * 1000.0 / 44100;
  struct {
    const char* what;
    stream_description stream;
    std::vector<listed_tag> before;
    double target_ms;
    std::uint32_t expected;
    bool met = true;
  } cases[] = {
      // AAC LC: the frame before, whichever way the tags' milliseconds round.
      {"LC", played(codec_family::aac), every(aac_ms, 70, aac), 70, 1},
      {"LC, a step rounded short", played(codec_family::aac), {{aac, 47}, {aac, 23}}, 70, 1},
      {"LC at 96 kHz", played(codec_family::aac, 96000), {{aac, 32}, {aac, 21}}, 43, 1},
      {"a sequence header is no frame",
       played(codec_family::aac),
       {{sequence_header, 46}, {aac, 46}},
       70,
       2},
      {"nor are two bytes", played(codec_family::aac), {{too_short, 46}, {aac, 23}}, 70, 2},
      {"Main", played(codec_family::aac, 44100, 1), every(aac_ms, 70, aac), 70, 1},
      {"explicit SBR: two frames", played(codec_family::aac, 22050, 5), every(46.4, 186, aac), 186,
       2},
      {"explicit PS",
       played(codec_family::aac, 22050, 29),
       {{aac, 139}, {sequence_header, 100}, {aac, 93}},
       186,
       3},
      // Where the tags run out, the earliest fed.
      {"only a sequence header before",
       played(codec_family::aac),
       {{sequence_header, 0}},
       23,
       0,
       false},
      {"timestamps that stand still",
       played(codec_family::aac),
       {{aac, 70}, {aac, 70}},
       70,
       2,
       false},
      {"no tags", played(codec_family::aac), {}, 70, 0, false},
      // Opus: 800 ms, 40 packets of 20 ms, 14 of 60 ms.
      {"Opus", played(codec_family::opus, 48000), every(20, 1000, mp3), 1000, 40},
      {"Opus of 60 ms", played(codec_family::opus, 48000), every(60, 1200, mp3), 1200, 14},
      // A pre-skip of a second reaches 2.102 s back, to a stretch's first payload that near.
      {"Opus, a long pre-skip", opus_skipping(48000), every(20, 3000, mp3), 3000, 105},
      {"Opus, ffmpeg's pre-skip", opus_skipping(312), every(20, 1000, mp3), 1000, 40},
      {"Speex", played(codec_family::speex, 16000), every(20, 3000, mp3), 3000, 140},
      {"Speex of two frames a packet", speex_of(2), every(40, 6000, mp3), 6000, 140},
      {"PCM", played(codec_family::pcm), every(10, 70, aac), 70, 0},
      {"not played", stream_description{}, every(10, 70, aac), 70, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    listed_tags tags(c.before, {aac, c.target_ms});
    abort_callback_none abort;
    const pre_roll p = pre_roll_tags(c.stream.setup, tags, abort);
    EXPECT_EQ(p.tags, c.expected);
    EXPECT_EQ(p.met, c.met);
  }
}

// What the packet reader hands over of a legacy tag, which the rules see as fed.
TEST(pre_roll, fed_are_the_payloads_the_packet_reader_hands_over) {
  struct {
    const char* what;
    stream_description stream;
    bytes data;
    bool fed;
  } cases[] = {
      {"an AAC frame", played(codec_family::aac), {0xAF, 0x01, 0x21}, true},
      {"an AAC sequence header", played(codec_family::aac), {0xAF, 0x00, 0x12, 0x10}, false},
      {"AAC, two bytes", played(codec_family::aac), {0xAF, 0x01}, false},
      {"an MP3 frame", played(codec_family::mp3), {0x2F, 0xFF, 0xFB, 0x90, 0x00}, true},
      {"MP3 without sync", played(codec_family::mp3), {0x2F, 0xFF, 0x1B, 0x90, 0x00}, false},
      {"MP3, too short for a header", played(codec_family::mp3), {0x2F, 0xFF, 0xFB, 0x90}, false},
      {"PCM", played(codec_family::pcm), {0x3F, 0x00}, true},
      {"PCM, the header byte alone", played(codec_family::pcm), {0x3F}, false},
      {"empty", played(codec_family::pcm), {}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const payload_span p =
        legacy_payload(c.data.data(), static_cast<std::uint32_t>(c.data.size()), c.stream.setup);
    EXPECT_EQ(p.size > 0, c.fed);
    if (!c.fed) continue;
    // The rest of the tag, behind its audio header bytes.
    const std::uint32_t header_bytes = (c.data[0] >> 4) == 10 ? 2 : 1;
    EXPECT_EQ(p.offset, header_bytes);
    EXPECT_EQ(p.offset + p.size, c.data.size());
  }
}

TEST(pre_roll, reach_covers_the_pre_roll_and_the_targets_own_packet) {
  struct {
    stream_description stream;
    std::uint32_t ms;
  } cases[] = {
      {played(codec_family::pcm), 0},
      {stream_description{}, 0},
      // The pre-roll rounded up, and 256 ms for the packet that holds the target.
      {played(codec_family::aac, 44100), 24 + 256},
      {played(codec_family::aac, 22050, 5), 93 + 256},
      {played(codec_family::aac, 0), 128 + 256},  // no rate known: counted at 8 kHz
      // MP3: 128 frames of 1152 samples at 44.1 kHz, of 576 at 22.05 kHz.
      {played(codec_family::mp3, 44100), 3344},
      {played(codec_family::mp3, 22050), 3344},
      {played(codec_family::mp3, 0), 9216},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pre_roll_reach_ms(c.stream.setup), c.ms);
}

}  // namespace
}  // namespace ostrandel::testing
