#include "demux/ex_audio.h"

#include <gtest/gtest.h>

#include <string>

#include "demux/flv_format.h"
#include "tests/support/flv_builder.h"

namespace ostrandel::testing {
namespace {

const bytes opus_head = text("OpusHead") + bytes{1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};

bytes fourcc(const char* f) {
  return text(f);
}

std::uint32_t fourcc_value(const std::string& f) {
  return read_be32(reinterpret_cast<const std::uint8_t*>(f.data()));
}

TEST(ex_audio, layouts_and_the_default_track) {
  const bytes frame = {0xDE, 0xAD};
  struct {
    const char* what;
    bytes tag;
    bool read;
    std::string fourcc;
    std::uint8_t track_id, packet_type;
    bytes payload;
  } cases[] = {
      {"one track, no multitrack", bytes{0x90} + fourcc("Opus") + opus_head, true, "Opus", 0, 0,
       opus_head},
      {"coded frames", bytes{0x91} + fourcc("fLaC") + frame, true, "fLaC", 0, 1, frame},
      {"multitrack, one track", bytes{0x95, 0x01} + fourcc("mp4a") + bytes{1} + frame, true, "mp4a",
       1, 1, frame},
      {"many tracks, one codec: track 0 wins",
       bytes{0x95, 0x11} + fourcc("mp4a") + bytes{2} + be24(1) + bytes{7} + bytes{0} + be24(2) +
           frame,
       true, "mp4a", 0, 1, frame},
      {"many tracks without track 0: the first",
       bytes{0x95, 0x11} + fourcc("mp4a") + bytes{2} + be24(2) + frame + bytes{3} + be24(1) +
           bytes{7},
       true, "mp4a", 2, 1, frame},
      {"many codecs",
       bytes{0x95, 0x20} + fourcc("Opus") + bytes{1} + be24(2) + frame + fourcc("mp4a") + bytes{0} +
           be24(2) + bytes{0x12, 0x10},
       true, "mp4a", 0, 0, bytes{0x12, 0x10}},
      {"ModEx, then coded frames", bytes{0x97, 0x02, 1, 2, 3, 0x01} + fourcc("Opus") + frame, true,
       "Opus", 0, 1, frame},
      {"ModEx of 256 bytes, twice",
       bytes{0x97, 0xFF, 0x00, 0xFF} + bytes(256, 0) + bytes{0x07, 0x00, 9, 0x01} + fourcc("ac-3") +
           frame,
       true, "ac-3", 0, 1, frame},
      {"ModEx into multitrack",
       bytes{0x97, 0x00, 5, 0x05, 0x00} + fourcc(".mp3") + bytes{4} + frame, true, ".mp3", 4, 0,
       frame},
      // Passed over, never read past the data.
      {"sequence end", bytes{0x92} + fourcc("Opus"), false, "", 0, 0, {}},
      {"reserved packet type", bytes{0x93} + fourcc("Opus") + frame, false, "", 0, 0, {}},
      {"truncated FourCC", bytes{0x91, 'O', 'p', 'u'}, false, "", 0, 0, {}},
      {"ModEx running off the end", bytes{0x97, 0x05, 1, 2}, false, "", 0, 0, {}},
      {"ModEx loop to the end", bytes{0x97, 0x00, 0, 0x07, 0x00, 0, 0x07}, false, "", 0, 0, {}},
      {"track size past the end",
       bytes{0x95, 0x11} + fourcc("mp4a") + bytes{0} + be24(3) + frame,
       false,
       "",
       0,
       0,
       {}},
      {"multitrack type 3",
       bytes{0x95, 0x31} + fourcc("mp4a") + bytes{0} + frame,
       false,
       "",
       0,
       0,
       {}},
      {"multitrack with nothing after", bytes{0x95}, false, "", 0, 0, {}},
      {"not an ExHeader tag", bytes{0xAF, 0x01, 0x21}, false, "", 0, 0, {}},
  };
  for (const auto& c : cases) {
    // An exact-size copy: the sanitizer build sees any read past the tag.
    const bytes tag = c.tag;
    ex_audio_track t;
    ASSERT_EQ(read_ex_audio_track(tag.data(), static_cast<std::uint32_t>(tag.size()), t), c.read)
        << c.what;
    if (!c.read) continue;
    EXPECT_EQ(t.fourcc, fourcc_value(c.fourcc)) << c.what;
    EXPECT_EQ(t.track_id, c.track_id) << c.what;
    EXPECT_EQ(t.packet_type, c.packet_type) << c.what;
    EXPECT_EQ(bytes(t.payload, t.payload + t.size), c.payload) << c.what;
  }
}

TEST(ex_audio, sequence_starts_describe_the_stream) {
  bytes streaminfo(34, 0);
  // 96000 Hz (20 bits), 6 channels (3 bits, less one), 24 bits (5 bits, less one).
  streaminfo[10] = 0x17;
  streaminfo[11] = 0x70;
  streaminfo[12] = 0x0B;
  streaminfo[13] = 0x70;
  const bytes block_header = bytes{0x80} + be24(34);
  struct {
    const char* what;
    const char* fourcc;
    std::uint8_t packet_type;
    bytes payload;
    std::uint32_t rate, channels, bits;
  } cases[] = {
      {"OpusHead: its channels, at 48 kHz", "Opus", 0, opus_head, 48000, 2, 0},
      {"empty OpusHead", "Opus", 0, {}, 48000, 0, 0},
      {"AudioSpecificConfig", "mp4a", 0, {0x13, 0x90}, 22050, 2, 0},
      {"STREAMINFO", "fLaC", 0, text("fLaC") + streaminfo, 96000, 6, 24},
      {"STREAMINFO behind its block header", "fLaC", 0, text("fLaC") + block_header + streaminfo,
       96000, 6, 24},
      {"STREAMINFO cut short", "fLaC", 0, text("fLaC") + bytes(20, 0), 0, 0, 0},
      {"AC-3 describes itself in its frames", "ac-3", 0, {1, 2, 3}, 0, 0, 0},
      {"coded frames describe nothing here", "Opus", 1, opus_head, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const bytes payload = c.payload;
    ex_audio_track t{fourcc_value(c.fourcc), 0, c.packet_type, payload.data(),
                     static_cast<std::uint32_t>(payload.size())};
    const ex_audio_config config = describe_sequence_start(t);
    EXPECT_EQ(config.rate, c.rate) << c.what;
    EXPECT_EQ(config.channels, c.channels) << c.what;
    EXPECT_EQ(config.bits_per_sample, c.bits) << c.what;
  }
}

TEST(ex_audio, named_fourccs) {
  const struct {
    const char* fourcc;
    const char* name;
  } cases[] = {{"Opus", "Opus"},  {"fLaC", "FLAC"}, {"ac-3", "AC3"},
               {"ec-3", "E-AC3"}, {".mp3", "MP3"},  {"mp4a", "AAC"}};
  for (const auto& c : cases)
    EXPECT_STREQ(ex_codec_name(fourcc_value(c.fourcc)), c.name);
  EXPECT_EQ(ex_codec_name(make_fourcc("avc1")), nullptr);
}

}  // namespace
}  // namespace ostrandel::testing
