/*
 * Checks the reading of ExHeader audio tags on bytes put together by hand, with no file and no
 * decoder. The first tests go from a whole tag to its tracks, payloads and timestamp offset; the
 * later ones take a payload as a track would carry it and read the decoder's configuration, the
 * channel count or an AC-3 frame header from it. Most are tables whose rows pair the input with
 * the expected result, refused inputs included. The readers hand back pointers into the caller's
 * bytes, so each buffer has to outlive the track or configuration read from it.
 */
#include "demux/ex_audio.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "demux/flv_format.h"
#include "tests/support/flv_builder.h"

namespace ostrandel::testing {
namespace {

// Nineteen bytes: the magic, version 1, 2 channels, a little-endian pre-skip of 0x0138 = 312
// samples, a rate of 0x0000BB80 = 48000, no gain, and mapping family 0, which needs no table.
const bytes opus_head = text("OpusHead") + bytes{1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};

bytes fourcc(const char* f) {
  return text(f);
}

// Big-endian, as in the tag: "Opus" becomes 0x4F707573. Four bytes are read whatever the length,
// so the string must have at least four.
std::uint32_t fourcc_value(const std::string& f) {
  return read_be32(reinterpret_cast<const std::uint8_t*>(f.data()));
}

// A tag's first byte holds 9 for ExHeader in its high half and the packet type in its low half: 0
// sequence start, 1 coded frames, 2 sequence end, 5 multitrack, 7 ModEx. After a 5, the next byte
// holds the multitrack type (0 one track, 1 many tracks, 2 many codecs) and the real packet type:
// 0x20 is many codecs with sequence starts. Where there are several tracks, each has its id, a
// 24-bit size and its data; a single one has no size and runs to the tag's end.
TEST(ex_audio, layouts_and_the_default_track) {
  const bytes frame = {0xDE, 0xAD};
  // A ModEx size is stored less one: 0x02 announces 3 bytes. 0xFF means that a 16-bit size
  // follows, also less one, so FF 00 FF announces 256. The byte after the data has the modifier's
  // type in its high half and the next packet type in its low half, where another 7 starts a
  // further ModEx. In the row with a track size past the end, the size says 3 where 2 bytes are
  // left.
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
    // A refused tag has no track to compare, and its row's empty FourCC would be too short for
    // fourcc_value().
    if (!c.read) continue;
    EXPECT_EQ(t.fourcc, fourcc_value(c.fourcc)) << c.what;
    EXPECT_EQ(t.track_id, c.track_id) << c.what;
    EXPECT_EQ(t.packet_type, c.packet_type) << c.what;
    EXPECT_EQ(bytes(t.payload, t.payload + t.size), c.payload) << c.what;
  }
}

TEST(ex_audio, every_track_of_a_tag_in_order_and_by_id) {
  const bytes frame = {0xDE, 0xAD};
  // Many codecs, coded frames: Opus as track 3 with 2 bytes, AAC as track 1 with 1 byte, MP3 as
  // track 2 with none. The ids are out of order to show that tracks come in the tag's order, and
  // the empty track must still be given out.
  const bytes many = bytes{0x95, 0x21} + fourcc("Opus") + bytes{3} + be24(2) + frame +
                     fourcc("mp4a") + bytes{1} + be24(1) + bytes{7} + fourcc(".mp3") + bytes{2} +
                     be24(0);
  ex_audio_tracks tracks(many.data(), static_cast<std::uint32_t>(many.size()));
  ASSERT_TRUE(tracks.valid());
  std::vector<std::pair<int, std::uint32_t>> seen;
  ex_audio_track t;
  while (tracks.next(t)) {
    EXPECT_EQ(t.packet_type, ex_coded_frames);
    seen.emplace_back(t.track_id, t.fourcc);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint32_t>>{
                      {3, fourcc_opus}, {1, fourcc_aac}, {2, fourcc_mp3}}));
  // Looking up by id is exact. The tag has no track 0, so the second search fails, where
  // read_ex_audio_track() would fall back on the first track.
  ASSERT_TRUE(find_ex_audio_track(many.data(), static_cast<std::uint32_t>(many.size()), 1, t));
  EXPECT_EQ(bytes(t.payload, t.payload + t.size), bytes{7});
  EXPECT_FALSE(find_ex_audio_track(many.data(), static_cast<std::uint32_t>(many.size()), 0, t));

  // A bad size in the last track spoils the whole tag: no track of it is given out.
  const bytes spoiled =
      bytes{0x95, 0x11} + fourcc("mp4a") + bytes{0} + be24(2) + frame + bytes{1} + be24(9) + frame;
  // Track 0 is whole, but track 1 claims 9 bytes and has 2. The sizes are therefore checked
  // through to the end before the first track is handed out; otherwise track 0 would already have
  // been used when the fault showed.
  ex_audio_tracks bad(spoiled.data(), static_cast<std::uint32_t>(spoiled.size()));
  EXPECT_FALSE(bad.valid());
  EXPECT_FALSE(bad.next(t));
  EXPECT_FALSE(
      find_ex_audio_track(spoiled.data(), static_cast<std::uint32_t>(spoiled.size()), 0, t));
}

// The offset is a ModEx of type 0 with three big-endian bytes, in nanoseconds: 00 30 39 is 12345.
// With two of them the later one replaces the earlier. A ModEx of another type (the 1 in 0x11) or
// with only two bytes leaves the offset at 0, and the frame behind it is still read.
TEST(ex_audio, a_mod_ex_timestamp_offset_is_kept) {
  const bytes frame = {0xDE, 0xAD};
  const struct {
    const char* what;
    bytes tag;
    std::uint32_t offset_ns;
  } cases[] = {
      {"three bytes of offset", bytes{0x97, 0x02, 0x01, 0x02, 0x03, 0x01} + fourcc("Opus") + frame,
       0x010203},
      {"into a multitrack tag",
       bytes{0x97, 0x02, 0x00, 0x30, 0x39, 0x05, 0x01} + fourcc("mp4a") + bytes{0} + frame, 12345},
      {"the last of two",
       bytes{0x97, 0x02, 0, 0, 1, 0x07, 0x02, 0, 0, 2, 0x01} + fourcc("ac-3") + frame, 2},
      {"another modifier type", bytes{0x97, 0x02, 1, 2, 3, 0x11} + fourcc("Opus") + frame, 0},
      {"too short to say one", bytes{0x97, 0x01, 1, 2, 0x01} + fourcc("Opus") + frame, 0},
      {"no ModEx", bytes{0x91} + fourcc("Opus") + frame, 0},
  };
  for (const auto& c : cases) {
    const bytes tag = c.tag;
    ex_audio_track t;
    ASSERT_TRUE(read_ex_audio_track(tag.data(), static_cast<std::uint32_t>(tag.size()), t))
        << c.what;
    EXPECT_EQ(t.timestamp_offset_ns, c.offset_ns) << c.what;
    EXPECT_EQ(bytes(t.payload, t.payload + t.size), frame) << c.what;
  }
}

// Builds the 34 bytes of a FLAC STREAMINFO, with the fields that the reader is not tested on left
// at zero. Rate (20 bits), channels less one (3 bits) and sample size less one (5 bits) are packed
// across bytes 10 to 13. For 96000 Hz, 6 channels and 24 bits: 96000 is 0x17700, giving 17 70;
// then 0 for the rate's last four bits, 5 << 1 and the top bit of 23 give 0B; the rest of 23 gives
// 70.
bytes streaminfo(std::uint32_t rate, std::uint32_t channels, std::uint32_t bits,
                 std::uint32_t max_block = 4096) {
  // Parentheses, not braces: 34 zero bytes rather than the two bytes 34 and 0.
  bytes b(34, 0);
  b[0] = 0x10;  // min block 4096
  b[2] = static_cast<std::uint8_t>(max_block >> 8);
  b[3] = static_cast<std::uint8_t>(max_block);
  b[10] = static_cast<std::uint8_t>(rate >> 12);
  b[11] = static_cast<std::uint8_t>(rate >> 4);
  b[12] = static_cast<std::uint8_t>((rate & 15) << 4 | (channels - 1) << 1 | (bits - 1) >> 4);
  b[13] = static_cast<std::uint8_t>(((bits - 1) & 15) << 4);
  return b;
}

// The same header as opus_head, with a chosen channel count and family. The table is the number of
// streams, the number of coupled ones, then an index for each channel: {4, 2, 0, 4, 1, 2, 3, 5}
// has 4 + 2 = 6 decoded channels for 6 outputs.
bytes opus_head_of(std::uint8_t channels, std::uint8_t family, const bytes& table = {}) {
  return text("OpusHead") + bytes{1, channels, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, family} + table;
}

TEST(ex_audio, sequence_starts_set_up_the_decoder_or_are_refused) {
  // Shared by the FLAC rows: the bare block, then its header with the last-block flag and type 0
  // (0x80), then a comment block of type 4 that may follow it.
  const bytes info = streaminfo(96000, 6, 24);
  const bytes block_header = bytes{0x80} + be24(34);
  const bytes comment = bytes{0x84} + be24(4) + bytes{1, 2, 3, 4};
  // Opus: {1, 0, 0, 1} decodes one channel, so index 1 is out of range; ambisonics needs a square
  // number of channels, or a square plus two, so 4 passes and 5 does not. AAC: 13 90 reads as
  // object type 2, rate index 7 (22050 Hz), 2 channels. In 2B 92 08 00 the core rate, 22050, is
  // expected, not the extension's 44100. Rate index 15 puts the rate itself in the next 24 bits,
  // and index 13 is reserved.
  struct {
    const char* what;
    const char* fourcc;
    bytes payload;
    bool read;
    std::uint32_t rate, channels, bits, pre_skip;
    // True also where a marker or block headers surround STREAMINFO: the private data is the
    // payload as it came, not the part that was understood.
    bool private_data;  // the payload is the private data
  } cases[] = {
      {"OpusHead: its channels, at 48 kHz", "Opus", opus_head, true, 48000, 2, 0, 312, true},
      {"empty OpusHead: stereo", "Opus", {}, true, 48000, 2, 0, 0, false},
      {"OpusHead, family 1, 6 channels", "Opus", opus_head_of(6, 1, {4, 2, 0, 4, 1, 2, 3, 5}), true,
       48000, 6, 0, 312, true},
      {"OpusHead, ambisonics of 4 channels", "Opus", opus_head_of(4, 2, {4, 0, 0, 1, 2, 3}), true,
       48000, 4, 0, 312, true},
      {"OpusHead with no channels", "Opus", opus_head_of(0, 0), false, 0, 0, 0, 0, false},
      {"OpusHead, family 0 of 3 channels", "Opus", opus_head_of(3, 0), false, 0, 0, 0, 0, false},
      {"OpusHead, family 3", "Opus", opus_head_of(2, 3, {1, 1, 0, 1}), false, 0, 0, 0, 0, false},
      {"OpusHead, family 1 of 9 channels", "Opus",
       opus_head_of(9, 1, {9, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), false, 0, 0, 0, 0, false},
      {"OpusHead, ambisonics of 5 channels", "Opus", opus_head_of(5, 2, {5, 0, 0, 1, 2, 3, 4}),
       false, 0, 0, 0, 0, false},
      {"OpusHead, mapping table cut short", "Opus", opus_head_of(6, 1, {4, 2, 0, 4}), false, 0, 0,
       0, 0, false},
      {"OpusHead, a channel mapped past the streams", "Opus", opus_head_of(2, 1, {1, 0, 0, 1}),
       false, 0, 0, 0, 0, false},
      {"OpusHead, coupled streams beyond the streams", "Opus", opus_head_of(2, 1, {1, 2, 0, 1}),
       false, 0, 0, 0, 0, false},
      {"OpusHead cut short", "Opus", bytes(opus_head.begin(), opus_head.begin() + 12), false, 0, 0,
       0, 0, false},
      {"OpusHead of another major version", "Opus",
       text("OpusHead") + bytes{0x10, 2, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0}, false, 0, 0, 0, 0,
       false},
      {"not an OpusHead", "Opus", text("OpusTags") + bytes(11, 0), false, 0, 0, 0, 0, false},
      {"AudioSpecificConfig", "mp4a", {0x13, 0x90}, true, 22050, 2, 0, 0, true},
      {"AudioSpecificConfig of HE-AAC with its extension",
       "mp4a",
       {0x2B, 0x92, 0x08, 0x00},
       true,
       22050,
       2,
       0,
       0,
       true},
      {"AudioSpecificConfig with an explicit rate",
       "mp4a",
       {0x17, 0x80, 0xBB, 0x80, 0x10},
       true,
       96000,
       2,
       0,
       0,
       true},
      {"AudioSpecificConfig of one byte", "mp4a", {0x12}, false, 0, 0, 0, 0, false},
      {"AudioSpecificConfig with a reserved rate", "mp4a", {0x16, 0x90}, false, 0, 0, 0, 0, false},
      {"AudioSpecificConfig of object type 0", "mp4a", {0x02, 0x10}, false, 0, 0, 0, 0, false},
      {"empty AudioSpecificConfig", "mp4a", {}, false, 0, 0, 0, 0, false},
      {"STREAMINFO alone", "fLaC", info, true, 96000, 6, 24, 0, true},
      {"fLaC STREAMINFO", "fLaC", text("fLaC") + info, true, 96000, 6, 24, 0, true},
      {"STREAMINFO behind its block header", "fLaC", block_header + info, true, 96000, 6, 24, 0,
       true},
      {"fLaC, block header, STREAMINFO, more blocks", "fLaC",
       text("fLaC") + bytes{0x00} + be24(34) + info + comment, true, 96000, 6, 24, 0, true},
      {"STREAMINFO cut short", "fLaC", text("fLaC") + bytes(info.begin(), info.begin() + 20), false,
       0, 0, 0, 0, false},
      {"STREAMINFO too long", "fLaC", info + bytes{0}, false, 0, 0, 0, 0, false},
      {"block header naming another length", "fLaC", text("fLaC") + bytes{0x80} + be24(33) + info,
       false, 0, 0, 0, 0, false},
      {"a block that is not STREAMINFO", "fLaC", text("fLaC") + bytes{0x84} + be24(34) + info,
       false, 0, 0, 0, 0, false},
      {"STREAMINFO at 0 Hz", "fLaC", streaminfo(0, 2, 16), false, 0, 0, 0, 0, false},
      {"STREAMINFO of blocks under 16 samples", "fLaC", streaminfo(44100, 2, 16, 15), false, 0, 0,
       0, 0, false},
      {"STREAMINFO of 3 bits", "fLaC", streaminfo(44100, 2, 3), false, 0, 0, 0, 0, false},
      {"AC-3 describes itself in its frames", "ac-3", {1, 2, 3}, true, 0, 0, 0, 0, false},
      {"so does MP3", ".mp3", {}, true, 0, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const bytes payload = c.payload;  // an exact-size copy, for the sanitizer
    ex_audio_track t{fourcc_value(c.fourcc), 0, ex_sequence_start, payload.data(),
                     static_cast<std::uint32_t>(payload.size())};
    ex_audio_config config;
    // EXPECT rather than ASSERT, so the fields are compared for refused rows too: a refusal must
    // leave them at zero. AC-3 and MP3 are accepted with zeros as well, so a caller cannot take a
    // true result to mean that the rate is known.
    EXPECT_EQ(read_sequence_start(t, config), c.read) << c.what;
    EXPECT_EQ(config.rate, c.rate) << c.what;
    EXPECT_EQ(config.channels, c.channels) << c.what;
    EXPECT_EQ(config.bits_per_sample, c.bits) << c.what;
    EXPECT_EQ(config.pre_skip, c.pre_skip) << c.what;
    if (c.private_data) {
      // The same address, not just equal bytes: the configuration borrows the payload and does not
      // copy it.
      EXPECT_EQ(config.private_data, payload.data()) << c.what;
      EXPECT_EQ(config.private_size, payload.size()) << c.what;
    } else {
      EXPECT_EQ(config.private_size, 0u) << c.what;
    }
  }
  // Coded frames are no SequenceStart.
  ex_audio_track frames{fourcc_opus, 0, ex_coded_frames, opus_head.data(),
                        static_cast<std::uint32_t>(opus_head.size())};
  ex_audio_config config;
  EXPECT_FALSE(read_sequence_start(frames, config));
}

// The first byte is the channel order, the second the count. Order 0 needs nothing more, order 1 a
// four-byte speaker mask (0x3F has six bits set, for 6 channels), order 2 one byte for each
// channel. {2, 3, 0, 1} promises three and has two, so it is refused and the count stays 0.
TEST(ex_audio, multichannel_config_channel_counts) {
  const struct {
    const char* what;
    bytes payload;
    bool read;
    std::uint32_t channels;
  } cases[] = {
      {"unspecified order", {0, 6}, true, 6},
      {"native order and its mask", {1, 6, 0, 0, 0, 0x3F}, true, 6},
      {"custom order, a byte a channel", {2, 3, 0, 1, 2}, true, 3},
      {"native order without its mask", {1, 6, 0, 0}, false, 0},
      {"custom order cut short", {2, 3, 0, 1}, false, 0},
      {"no channels", {0, 0}, false, 0},
      {"unknown order", {3, 2}, false, 0},
      {"empty", {}, false, 0},
  };
  for (const auto& c : cases) {
    const bytes payload = c.payload;
    ex_audio_track t{fourcc_ac3, 0, ex_multichannel_config, payload.data(),
                     static_cast<std::uint32_t>(payload.size())};
    std::uint32_t channels = 0;
    EXPECT_EQ(read_multichannel_config(t, channels), c.read) << c.what;
    EXPECT_EQ(channels, c.channels) << c.what;
  }
}

// First bytes of frames ffmpeg's encoders write.
TEST(ex_audio, ac3_and_eac3_frame_headers_give_rate_and_channels) {
  // The top five bits of byte 5 tell the formats apart: 0x40 gives 8, AC-3, and 0x87 gives 16,
  // E-AC-3. AC-3 has its rate code at the top of byte 4 and its channel mode at the top of byte 6,
  // so six bytes are too few. E-AC-3 has both in byte 4: 0x74 is 01 11 010 0, meaning 44100 Hz,
  // stereo, no LFE. A rate code of 3, as in 0xD4, is reserved in AC-3 but in E-AC-3 sends the
  // reader to the next two bits, here 22050 Hz.
  const struct {
    const char* what;
    std::uint32_t fourcc;
    bytes frame;
    bool read;
    std::uint32_t rate, channels;
  } cases[] = {
      {"ac-3, 48 kHz stereo",
       fourcc_ac3,
       {0x0B, 0x77, 0xD6, 0x76, 0x14, 0x40, 0x43, 0xE1},
       true,
       48000,
       2},
      {"ac-3, 48 kHz 5.1",
       fourcc_ac3,
       {0x0B, 0x77, 0xD0, 0xF8, 0x1E, 0x40, 0xEB, 0xF8},
       true,
       48000,
       6},
      {"ac-3, 44.1 kHz mono",
       fourcc_ac3,
       {0x0B, 0x77, 0x1E, 0xF8, 0x4C, 0x40, 0x2F, 0x84},
       true,
       44100,
       1},
      {"e-ac-3, 44.1 kHz stereo",
       fourcc_eac3,
       {0x0B, 0x77, 0x01, 0xA0, 0x74, 0x87, 0xC0},
       true,
       44100,
       2},
      {"e-ac-3, 48 kHz 5.1",
       fourcc_eac3,
       {0x0B, 0x77, 0x03, 0x7F, 0x3F, 0x87, 0xC0},
       true,
       48000,
       6},
      {"e-ac-3 at a halved rate",
       fourcc_eac3,
       {0x0B, 0x77, 0x01, 0xA0, 0xD4, 0x87},
       true,
       22050,
       2},
      {"an e-ac-3 frame read as ac-3",
       fourcc_ac3,
       {0x0B, 0x77, 0x01, 0xA0, 0x74, 0x87, 0xC0},
       false,
       0,
       0},
      {"an ac-3 frame read as e-ac-3",
       fourcc_eac3,
       {0x0B, 0x77, 0xD6, 0x76, 0x14, 0x40, 0x43, 0xE1},
       false,
       0,
       0},
      {"ac-3 at the reserved rate",
       fourcc_ac3,
       {0x0B, 0x77, 0xD6, 0x76, 0xD4, 0x40, 0x43, 0xE1},
       false,
       0,
       0},
      {"no sync", fourcc_ac3, {0x0B, 0x78, 0xD6, 0x76, 0x14, 0x40, 0x43, 0xE1}, false, 0, 0},
      {"cut short", fourcc_ac3, {0x0B, 0x77, 0xD6, 0x76, 0x14, 0x40}, false, 0, 0},
      {"not an ac-3 track",
       fourcc_opus,
       {0x0B, 0x77, 0xD6, 0x76, 0x14, 0x40, 0x43, 0xE1},
       false,
       0,
       0},
  };
  for (const auto& c : cases) {
    const bytes frame = c.frame;
    // Reset for each row, so a refused header must leave both at zero and no row can pass on an
    // earlier one's values.
    std::uint32_t rate = 0, channels = 0;
    EXPECT_EQ(read_ac3_frame_header(c.fourcc, frame.data(),
                                    static_cast<std::uint32_t>(frame.size()), rate, channels),
              c.read)
        << c.what;
    EXPECT_EQ(rate, c.rate) << c.what;
    EXPECT_EQ(channels, c.channels) << c.what;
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
  // A FourCC outside the table gives null, not an empty name, so a caller has to test the result
  // before using it as a string.
  EXPECT_EQ(ex_codec_name(make_fourcc("avc1")), nullptr);
}

}  // namespace
}  // namespace ostrandel::testing
