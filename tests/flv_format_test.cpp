/*
 * Checks the parsers that turn raw FLV bytes into the demuxer's values, in several tests from a
 * table whose rows name the case on a failure. The file header and the tag record header come
 * first, then the audio header byte with its classification, the AAC configuration and the MPEG
 * frame header. Around these stand the checks that tell whether bytes look like a tag or like the
 * start of an MP3 frame.
 */
#include "demux/flv_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ostrandel {
namespace {

TEST(flv_format, file_header_rules) {
  struct {
    const char* what;
    std::uint8_t bytes[flv_header_size];
    bool valid;
    std::uint32_t data_offset;
  } cases[] = {
      {"version 0", {'F', 'L', 'V', 0, 5, 0, 0, 0, 9}, true, 9},
      {"version 4", {'F', 'L', 'V', 4, 5, 0, 0, 0, 9}, true, 9},
      {"version 5", {'F', 'L', 'V', 5, 5, 0, 0, 0, 9}, false, 0},
      {"no audio flag", {'F', 'L', 'V', 1, 0, 0, 0, 0, 9}, true, 9},
      {"data offset 13", {'F', 'L', 'V', 1, 5, 0, 0, 0, 13}, true, 13},
      {"data offset 8", {'F', 'L', 'V', 1, 5, 0, 0, 0, 8}, false, 0},
      {"data offset 2^24 - 1", {'F', 'L', 'V', 1, 5, 0, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFF},
      {"data offset 2^24", {'F', 'L', 'V', 1, 5, 1, 0, 0, 0}, false, 0},
      {"lower case signature", {'f', 'l', 'v', 1, 5, 0, 0, 0, 9}, false, 0},
  };
  for (const auto& c : cases) {
    const flv_file_header h = parse_file_header(c.bytes);
    EXPECT_EQ(h.valid, c.valid) << c.what;
    // A refused header has no offset to compare, so the 0 in those rows is a filler. An offset of
    // 8 would fall inside the 9-byte header itself.
    if (c.valid) {
      EXPECT_EQ(h.data_offset, c.data_offset) << c.what;
    }
  }
}

TEST(flv_format, tag_record_header) {
  // PreviousTagSize is not read; TimestampExtended is the most significant byte.
  const std::uint8_t h[tag_header_size] = {9,    9,    9,    9, 8, 0x01, 0x02, 0x03,
                                           0xFF, 0xFF, 0xFF, 1, 7, 7,    7};
  // The 9s and 7s around the fields make a slip in an offset show: the type read one byte early
  // would be 9, not 8.
  const flv_tag_header tag = parse_tag_record_header(h);
  EXPECT_EQ(tag.tag_type, 8);
  EXPECT_EQ(tag.data_size, 0x010203u);
  // 0x01 on top of 0xFFFFFF is 0x01FFFFFF, or 33554431: the extended byte adds one whole 2^24 to
  // the lower three.
  EXPECT_EQ(tag.timestamp, (1u << 25) - 1);
}

TEST(flv_format, sound_format_table) {
  struct {
    const char* what;
    std::uint8_t byte;
    // sound_format and sample_rate are what classification settles on, while bits, header_rate and
    // channels are what the byte says. They part where a format fixes its rate: 0xEF holds format
    // 14 and 44100 Hz but comes out as format 2 at 8000 Hz.
    std::int32_t sound_format, sample_rate, bits;
    std::uint32_t header_rate, channels;
    bool played;
    codec_family family;
    const char* name;
  } cases[] = {
      {"mp3 0x2F", 0x2F, 2, 44100, 16, 44100, 2, true, codec_family::mp3, "MP3"},
      {"mp3 8 kHz 0xEF", 0xEF, 2, 8000, 16, 44100, 2, true, codec_family::mp3, "MP3"},
      {"mp3 8 kHz 0xE2", 0xE2, 2, 8000, 16, 5512, 1, true, codec_family::mp3, "MP3"},
      {"pcm 0x02", 0x02, 3, 5512, 16, 5512, 1, true, codec_family::pcm, "PCM"},
      {"pcm 0x3F", 0x3F, 3, 44100, 16, 44100, 2, true, codec_family::pcm, "PCM"},
      {"pcm 0x34", 0x34, 3, 11025, 8, 11025, 1, true, codec_family::pcm, "PCM"},
      {"aac 0xAF", 0xAF, 10, 44100, 16, 44100, 2, true, codec_family::aac, "AAC"},
      {"nellymoser 16 kHz", 0x42, 6, 16000, 16, 5512, 1, true, codec_family::nellymoser,
       "Nellymoser"},
      {"nellymoser 8 kHz", 0x5E, 6, 8000, 16, 44100, 1, true, codec_family::nellymoser,
       "Nellymoser"},
      {"nellymoser", 0x6A, 6, 22050, 16, 22050, 1, true, codec_family::nellymoser, "Nellymoser"},
      {"adpcm", 0x1B, 1, 22050, 16, 22050, 2, true, codec_family::adpcm, "ADPCM"},
      {"speex is 16 kHz mono", 0xB7, 11, 16000, 16, 11025, 2, true, codec_family::speex, "Speex"},
      // G.711 is 8 kHz whatever the rate bits say; it has no name here.
      {"g711 a-law", 0x72, 7, 8000, 16, 5512, 1, true, codec_family::alaw, nullptr},
      {"g711 mu-law", 0x8F, 8, 8000, 16, 44100, 2, true, codec_family::mulaw, nullptr},
      {"reserved 9", 0x9F, 9, 44100, 16, 44100, 2, false, {}, nullptr},
      {"device specific 15", 0xF0, 15, 5512, 8, 5512, 1, false, {}, nullptr},
  };
  for (const auto& c : cases) {
    const audio_header a = parse_audio_header(c.byte);
    const stream_format f = classify_sound_format(a);
    EXPECT_EQ(f.sound_format, c.sound_format) << c.what;
    EXPECT_EQ(f.sample_rate, c.sample_rate) << c.what;
    EXPECT_EQ(a.bits_per_sample, c.bits) << c.what;
    EXPECT_EQ(a.rate, c.header_rate) << c.what;
    EXPECT_EQ(a.channels, c.channels) << c.what;
    // Speex, format 11, comes out mono even when the byte says stereo, as 0xB7 does.
    EXPECT_EQ(f.channels, c.sound_format == 11 ? 1 : std::int32_t(c.channels)) << c.what;
    EXPECT_EQ(f.played, c.played) << c.what;
    if (c.played) {
      EXPECT_EQ(f.family, c.family) << c.what;
    }
    const char* name = codec_name(f.sound_format);
    // codec_name may return null, from which a std::string must not be built, so both sides fall
    // back to "none".
    EXPECT_EQ(name ? std::string(name) : "none", c.name ? std::string(c.name) : "none") << c.what;
  }
}

TEST(flv_format, sound_rates) {
  EXPECT_EQ(sound_rate_hz(0), 5512u);  // 5512, not 5500 or 5513
  EXPECT_EQ(sound_rate_hz(1), 11025u);
  EXPECT_EQ(sound_rate_hz(2), 22050u);
  EXPECT_EQ(sound_rate_hz(3), 44100u);
}

TEST(flv_format, aac_configuration) {
  // The header gave 11025 Hz mono; the configuration's rate and channels replace them where it
  // gives them.
  struct {
    const char* what;
    std::uint8_t config[2];
    std::uint32_t object_type;
    std::uint32_t rate, channels;
  } cases[] = {
      {"lc 44100 stereo", {0x12, 0x10}, 2, 44100, 2},
      {"lc 22050", {0x13, 0x90}, 2, 22050, 2},
      {"channel configuration 7", {0x12, 0x38}, 2, 44100, 8},
      {"channel configuration 0", {0x12, 0x00}, 2, 44100, 1},
      {"channel configuration 8", {0x12, 0x40}, 2, 44100, 1},
      {"main", {0x0A, 0x08}, 1, 44100, 1},
      {"ssr", {0x1B, 0x88}, 3, 22050, 1},
      {"ltp", {0x21, 0x90}, 4, 48000, 2},
      {"he-aac", {0x2B, 0x90}, 5, 22050, 2},
      {"type 0", {0x03, 0x08}, 0, 24000, 1},
      {"frequency index 13", {0x16, 0x90}, 2, 11025, 2},
      {"frequency index 15 escapes", {0x17, 0x90}, 2, 11025, 1},
      {"object type 31 escapes", {0xFA, 0x10}, 31, 11025, 1},
  };
  for (const auto& c : cases) {
    // The two bytes hold five bits of object type, four of frequency index and four of channel
    // configuration: 0x12 0x10 reads 2, 4 and 2, so AAC LC at 44100 Hz in stereo.
    const aac_config config = parse_aac_config(c.config[0], c.config[1]);
    EXPECT_EQ(config.object_type, c.object_type) << c.what;
    // The header's 11025 Hz and one channel stay where the configuration has no usable value:
    // index 13 keeps the rate, configurations 0 and 8 the channels. An escape lengthens its field
    // and moves what follows, so index 15 keeps both.
    const aac_setup setup = aac_setup_from(config, {11025, 1});
    EXPECT_EQ(setup.rate, c.rate) << c.what;
    EXPECT_EQ(setup.channels, c.channels) << c.what;
  }
}

TEST(flv_format, mpeg_audio_frame_header) {
  struct {
    const char* what;
    std::uint8_t bytes[3];
    bool valid;
    std::uint32_t rate, samples;
  } cases[] = {
      {"mpeg 1 layer iii 44.1 kHz", {0xFF, 0xFB, 0x90}, true, 44100, 1152},
      {"mpeg 1 layer iii 48 kHz", {0xFF, 0xFB, 0x94}, true, 48000, 1152},
      {"mpeg 1 layer iii 32 kHz", {0xFF, 0xFA, 0x98}, true, 32000, 1152},
      {"mpeg 2 layer iii 24 kHz", {0xFF, 0xF3, 0x64}, true, 24000, 576},
      {"mpeg 2.5 layer iii 8 kHz", {0xFF, 0xE3, 0x28}, true, 8000, 576},
      {"mpeg 1 layer ii", {0xFF, 0xFD, 0x90}, true, 44100, 1152},
      {"mpeg 2 layer i", {0xFF, 0xF7, 0x90}, true, 22050, 384},
      {"reserved version", {0xFF, 0xEB, 0x90}, false, 0, 0},
      {"reserved layer", {0xFF, 0xF9, 0x90}, false, 0, 0},
      {"bad bitrate", {0xFF, 0xFB, 0xF0}, false, 0, 0},
      {"reserved rate", {0xFF, 0xFB, 0x9C}, false, 0, 0},
      {"no sync", {0xFF, 0x1B, 0x90}, false, 0, 0},
  };
  for (const auto& c : cases) {
    const mpeg_audio_header m = parse_mpeg_audio_header(c.bytes);
    // Rate and samples are compared for refused headers too, so these must come back as 0. The
    // rate index depends on the version: index 1 is 48000 Hz in MPEG 1 (0x94) and 24000 Hz in MPEG
    // 2 (0x64).
    EXPECT_EQ(m.valid, c.valid) << c.what;
    EXPECT_EQ(m.rate, c.rate) << c.what;
    EXPECT_EQ(m.samples_per_frame, c.samples) << c.what;
  }
}

TEST(flv_format, plausible_tag_headers) {
  struct {
    const char* what;
    std::uint8_t h[tag_header_proper_size];
    bool plausible, strict;
  } cases[] = {
      {"audio", {8, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, true, true},
      {"video", {9, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, true, true},
      {"script", {18, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, true, true},
      {"filtered audio", {0x28, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, true, true},
      {"reserved bit", {0x48, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"type 0 (zeros)", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"type 7", {7, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"stream id not 0", {8, 0, 0, 5, 0, 0, 0, 0, 0, 1, 0}, true, false},
  };
  for (const auto& c : cases) {
    // The rows let the filter bit 0x20 be set but not 0x40, and types 0 and 7 fail. The strict
    // test also wants a stream id of 0.
    EXPECT_EQ(plausible_tag_header(c.h, false), c.plausible) << c.what;
    EXPECT_EQ(plausible_tag_header(c.h, true), c.strict) << c.what;
  }
}

TEST(flv_format, mpeg_sync_at_the_start_of_an_mp3_tag) {
  const std::uint8_t sync[] = {0x2F, 0xFF, 0xFB, 0x90, 0x64};
  // 0xDF is 1101 1111: its third bit is clear, so the eleven set bits of a sync are not complete.
  // The sync is looked for after the audio header byte 0x2F.
  const std::uint8_t low[] = {0x2F, 0xFF, 0xDF, 0x90, 0x64};
  const std::uint8_t not_ff[] = {0x2F, 0xFE, 0xFB, 0x90, 0x64};
  EXPECT_TRUE(starts_with_mpeg_sync(sync, 5));
  EXPECT_FALSE(starts_with_mpeg_sync(sync, 4));  // fewer than 5 bytes
  EXPECT_FALSE(starts_with_mpeg_sync(low, 5));
  EXPECT_FALSE(starts_with_mpeg_sync(not_ff, 5));
}

}  // namespace
}  // namespace ostrandel
