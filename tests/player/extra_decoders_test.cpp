// What the decoders of the formats beyond PCM, MP3 and legacy AAC make of the setup record
// itself: a record no decoder could be made from is refused with the contract's exception,
// never handed on to libavcodec; a well-formed one opens.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/exceptions.h"
#include "player/playback_decoders.h"
#include "tests/player/decoder_fixture.h"

namespace ostrandel {
namespace {

using bytes = std::vector<std::uint8_t>;

// An OpusHead: version 1, pre-skip 312, input rate 48000, gain 0; for family other than 0 the
// stream counts and mapping follow.
bytes opus_head(std::uint8_t channels, std::uint8_t family, bytes table = {}) {
  // The fixed part is 19 bytes, with the channel count at offset 9 and the family at offset 18.
  // Numbers are little-endian: 0x38, 0x01 is 0x0138 = 312. A table starts at offset 19 with the
  // stream count, then the coupled count at 20 and one mapping byte per channel from 21. The
  // malformed cases patch these offsets.
  bytes h = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1,     channels,
             0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   family};
  for (const std::uint8_t b : table)
    h.push_back(b);
  return h;
}

// A STREAMINFO: blocks of 4096, 44.1 kHz, stereo, 16 bits.
bytes streaminfo() {
  // The frame sizes, the total sample count and the MD5 stay zero, which FLAC reads as unknown.
  // Byte 12 below comes to 0x42: the last four bits of the rate (4), channels - 1 (001) and the
  // top bit of bits - 1 (0). Byte 13 starts with the other four bits of 15, hence 0xF0.
  bytes b(34, 0);
  // Smallest and largest block size, big-endian: 0x1000 is 4096 for both.
  b[0] = 0x10, b[1] = 0x00, b[2] = 0x10, b[3] = 0x00;
  // 20 bits of rate (44100 = 0x0AC44), 3 of channels - 1, 5 of bits - 1.
  b[10] = 0x0A, b[11] = 0xC4, b[12] = 0x40 | (1 << 1) | 0, b[13] = 0xF0;
  return b;
}

// Takes its bytes by value, as cut and before do, so one good record can serve as the base of many
// damaged ones. The offset must lie inside the record, because nothing checks it.
bytes with(bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}
bytes cut(bytes b, std::size_t size) {
  b.resize(size);
  return b;
}
bytes before(bytes prefix, const bytes& b) {
  prefix.insert(prefix.end(), b.begin(), b.end());
  return prefix;
}
const bytes fLaC = {'f', 'L', 'a', 'C'};

struct record_case {
  const char* what;
  const char* codec;
  std::uint32_t rate;
  std::uint32_t channels;
  // Becomes the record's private data by pointer, so the case has to live until the decoder has
  // been made.
  bytes private_data;
};

// Most rows take a good record and damage one thing, so the refusal can be traced to that one
// rule.
std::vector<record_case> malformed() {
  // Cutting this to 18 bytes takes away just the family byte, the last of the fixed part.
  const bytes head = opus_head(2, 0);
  // Four streams, two of them coupled, give 4 + 2 = 6 decoded channels, so mapping values 0 to 5
  // are valid. Writing 6 at offset 23 is the first value out of range, and 5 at offset 20 claims
  // more coupled streams than the four there are.
  const bytes six = opus_head(6, 1, {4, 2, 0, 4, 1, 2, 3, 5});
  // Bytes 2 and 3 hold the largest block size, so 0 and 15 there give 15, one below the limit of
  // 16. For rate 0, bytes 10 and 11 are cleared, but byte 12 loses only its upper half, because
  // its lower half holds the channels and part of the bit depth.
  const bytes info = streaminfo();
  return {
      {"ADPCM without a rate", "ostrandel:adpcm", 0, 1, {}},
      {"ADPCM without channels", "ostrandel:adpcm", 22050, 0, {}},
      {"ADPCM with three channels", "ostrandel:adpcm", 22050, 3, {}},
      {"Nellymoser without channels", "ostrandel:nellymoser", 16000, 0, {}},
      {"Nellymoser without a rate", "ostrandel:nellymoser", 0, 1, {}},
      {"A-law without a rate", "ostrandel:alaw", 0, 1, {}},
      {"mu-law with three channels", "ostrandel:mulaw", 8000, 3, {}},
      {"Speex without channels", "ostrandel:speex", 16000, 0, {}},
      {"OpusHead cut short", "A_OPUS", 48000, 2, cut(head, 18)},
      {"OpusHead misnamed", "A_OPUS", 48000, 2, with(head, 0, 'o')},
      {"OpusHead of version 16", "A_OPUS", 48000, 2, with(head, 8, 16)},
      {"OpusHead of no channels", "A_OPUS", 48000, 2, opus_head(0, 0)},
      {"family 0 with three channels", "A_OPUS", 48000, 3, opus_head(3, 0)},
      {"family 1 with nine channels", "A_OPUS", 48000, 9,
       opus_head(9, 1, {5, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"family 1 without its whole table", "A_OPUS", 48000, 6, cut(six, six.size() - 1)},
      {"family 1 of no streams", "A_OPUS", 48000, 6, with(six, 19, 0)},
      {"family 1 with more coupled streams than streams", "A_OPUS", 48000, 6, with(six, 20, 5)},
      {"family 1 mapping to a stream it lacks", "A_OPUS", 48000, 6, with(six, 23, 6)},
      {"family 2 with five channels", "A_OPUS", 48000, 5, opus_head(5, 2, {5, 0, 0, 1, 2, 3, 4})},
      {"family 3", "A_OPUS", 48000, 2, opus_head(2, 3, {1, 1, 0, 1})},
      {"no STREAMINFO", "A_FLAC", 44100, 2, {}},
      {"STREAMINFO cut short", "A_FLAC", 44100, 2, cut(info, 33)},
      {"STREAMINFO too long", "A_FLAC", 44100, 2, before({1}, info)},
      {"fLaC and a short STREAMINFO", "A_FLAC", 44100, 2, before(fLaC, cut(info, 33))},
      {"a header of another block", "A_FLAC", 44100, 2, before({0x84, 0, 0, 34}, info)},
      {"a header of another length", "A_FLAC", 44100, 2,
       before(fLaC, before({0x80, 0, 0, 33}, info))},
      {"STREAMINFO of rate 0", "A_FLAC", 44100, 2,
       with(with(with(info, 10, 0), 11, 0), 12, info[12] & 0x0F)},
      {"STREAMINFO of blocks under 16 samples", "A_FLAC", 44100, 2, with(with(info, 2, 0), 3, 15)},
      {"no AudioSpecificConfig", "A_AAC", 44100, 2, {}},
      {"AudioSpecificConfig of one byte", "A_AAC", 44100, 2, {0x12}},
      {"AudioSpecificConfig of object type 0", "A_AAC", 44100, 2, {0x02, 0x10}},
  };
}

// Includes the unusual records that must still open: a mapping byte of 255 for a silent channel,
// data the codec has no use for, and FLAC, AC3 and MP3 records whose rate and channels are both 0.
std::vector<record_case> well_formed() {
  return {
      {"ADPCM stereo", "ostrandel:adpcm", 44100, 2, {}},
      {"Nellymoser with the stereo bit", "ostrandel:nellymoser", 22050, 2, {}},
      {"A-law", "ostrandel:alaw", 8000, 1, {}},
      {"Speex", "ostrandel:speex", 16000, 1, {}},
      {"OpusHead mono", "A_OPUS", 48000, 1, opus_head(1, 0)},
      {"OpusHead with a table it does not need", "A_OPUS", 48000, 2, opus_head(2, 0, {1, 1, 0, 1})},
      {"family 1, 5.1", "A_OPUS", 48000, 6, opus_head(6, 1, {4, 2, 0, 4, 1, 2, 3, 5})},
      {"family 1 with a silent channel", "A_OPUS", 48000, 3, opus_head(3, 1, {2, 0, 0, 255, 1})},
      {"family 2, first order", "A_OPUS", 48000, 4, opus_head(4, 2, {4, 0, 0, 1, 2, 3})},
      {"family 2, first order and a stereo pair", "A_OPUS", 48000, 6,
       opus_head(6, 2, {5, 1, 0, 1, 2, 3, 4, 5})},
      {"family 255", "A_OPUS", 48000, 3, opus_head(3, 255, {3, 0, 0, 1, 2})},
      {"STREAMINFO", "A_FLAC", 0, 0, streaminfo()},
      {"AudioSpecificConfig", "A_AAC", 44100, 2, {0x12, 0x10}},
      {"AC3 with data it does not need", "A_AC3", 0, 0, {1, 2, 3}},
      {"E-AC3", "A_EAC3", 0, 0, {}},
      {"MP3", "A_MPEG/L3", 0, 0, {}},
  };
}

class extra_decoders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three entries or fewer covers both reasons to skip, because the switched-off player keeps
    // exactly PCM, MP3 and AAC.
    if (playback_decoder_entries().size() <= 3)
      GTEST_SKIP() << "built without libavcodec, or switched off";
  }

  // Instantiates through the entry that accepts the record, as the component would.
  static service_ptr<packet_decoder> make(const decoder_setup& s, bool decode_mode) {
    for (auto& entry : playback_decoder_entries())
      if (entry->accepts_setup(flv_decoder_owner, 0, &s, sizeof s))
        return testing::instantiate(*entry, s, decode_mode);
    // A logic_error, so that refusal reports a missing entry as another exception and it cannot
    // pass for a refused record.
    throw std::logic_error(std::string("no entry for ") + s.codec_id);
  }
  static service_ptr<packet_decoder> make(const record_case& c, bool decode_mode) {
    return make(testing::with_private_data(testing::setup_record(c.codec, c.rate, c.channels),
                                           c.private_data),
                decode_mode);
  }
};

// Turns the outcome into text, so one comparison tells the expected refusal from a different
// exception and from no exception at all. A failure then prints what happened instead.
std::string refusal(const std::function<void()>& work) {
  try {
    work();
  } catch (const exception_io_data& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("another exception: ") + e.what();
  }
  return "nothing raised";
}

// Refused whether the decoder would play or only describe, so that neither reaches libavcodec.
TEST_F(extra_decoders, a_record_no_decoder_can_be_made_from_is_refused) {
  for (const auto& c : malformed())
    for (const bool decode_mode : {false, true})
      EXPECT_EQ(refusal([&] { make(c, decode_mode); }), "Unsupported format or corrupted file")
          << c.what << (decode_mode ? ", playing" : ", describing");
}

TEST_F(extra_decoders, private_data_said_to_be_there_but_absent_is_refused) {
  decoder_setup s = testing::setup_record("A_OPUS", 48000, 2);
  // 19 is the length of a complete OpusHead without a table, so the size alone looks right. The
  // data pointer is still null from setup_record, and that has to cause the refusal.
  s.private_size = 19;
  for (const bool decode_mode : {false, true})
    EXPECT_EQ(refusal([&] { make(s, decode_mode); }), "Unsupported format or corrupted file");
}

TEST_F(extra_decoders, a_well_formed_record_opens_its_decoder) {
  // The decoder returned by make is dropped at once. Only opening is tested here, with no packet
  // decoded.
  for (const auto& c : well_formed())
    for (const bool decode_mode : {false, true})
      EXPECT_NO_THROW(make(c, decode_mode))
          << c.what << (decode_mode ? ", playing" : ", describing");
}

// What passes the record's own checks and the decoder still refuses, libavcodec refuses when
// the decoder is opened to play: with the contract's exception, not a crash.
TEST_F(extra_decoders, a_configuration_libavcodec_refuses_fails_when_playing) {
  // The first five bits of 0xF9 are 31, the escape for larger object types. The next six bits,
  // 001010, are 10, and 32 + 10 gives type 42.
  const record_case c{"AAC of object type 42", "A_AAC", 44100, 2, {0xF9, 0x44, 0x20}};
  // Made only to describe, the decoder raises nothing for this record; the refusal comes with the
  // playing one below.
  EXPECT_NO_THROW(make(c, false));
  EXPECT_EQ(refusal([&] { make(c, true); }), "Unsupported format or corrupted file");
}

}  // namespace
}  // namespace ostrandel
