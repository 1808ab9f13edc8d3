// The decoders of the formats beyond PCM, MP3 and legacy AAC on streams ffmpeg makes, against
// ffmpeg's own decode of the same file. The packets and the codec's configuration come from
// ffprobe, as the component would hand them over: the legacy formats out of FLV, the Enhanced
// FLV codecs out of the containers ffmpeg can write them into.
#include <gtest/gtest.h>

#include <cstring>

#include "player/audio_block.h"
#include "player/playback_decoders.h"
#include "player/track_record.h"
#include "tests/player/decoder_fixture.h"
#include "tests/support/reference_tools.h"

namespace ostrandel {
namespace {

using bytes = std::vector<std::uint8_t>;
using floats = std::vector<float>;

// Each row of a case table has ffmpeg write a short test file, ffprobe split it into payloads and
// extradata, and the first accepting entry of playback_decoder_entries() decode them. The
// parameterised tests compare that output with ffmpeg's own, with a second pass after reset and
// with a decoder opened outside decode mode, and check the fields describe fills in. Two single
// tests then vary the private data alone, for FLAC and for Opus. A decoder is stateful, so
// payloads go in from the first one and in order.
abort_callback_none no_abort;

// Input options only: each case appends its codec and rate, which ffmpeg applies to the output
// that follows.
const std::string mono_tone = "-f lavfi -i sine=frequency=440:duration=2";
// A tone per channel, so that swapped channels show.
const std::string stereo_tones =
    "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i sine=frequency=660:duration=2"
    " -filter_complex [0:a][1:a]amerge=inputs=2[a] -map [a]";
// The quotes keep a shell from reading the bars and parentheses. The fourth channel of 5.1 is the
// LFE, hence its low tone of 110 Hz. The source is already at 48000 Hz, so the cases built on it
// give no -ar.
const std::string six_tones =
    "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*t*330)|0.5*sin(2*PI*t*440)|0.5*sin(2*PI*t*550)"
    "|0.5*sin(2*PI*t*110)|0.5*sin(2*PI*t*660)|0.5*sin(2*PI*t*770):c=5.1:s=48000:d=2'";

// The setup_ pair goes into the decoder's record, while rate and channels are what the blocks must
// show. The pairs are equal in every row, but they are checked at opposite ends of the decoder.
struct codec_case {
  const char* name;
  const char* container;  // the file ffmpeg writes the stream into
  std::string arguments;
  const char* codec;  // the record's identifier text
  std::uint32_t setup_rate;
  std::uint32_t setup_channels;
  // When false, decoder_for passes empty private data even if ffprobe found some extradata.
  bool configured;     // the stream's extradata is the record's private data
  std::uint32_t rate;  // of every block that comes out
  std::uint32_t channels;
  // When false, the samplerate and channels set before describe must come through untouched.
  bool described;       // describe shows that rate and channel count
  // Null means that describe must add no codec_profile field at all.
  const char* profile;  // and this codec_profile
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const codec_case& c, std::ostream* out) {
  *out << c.name;
}

// A row's name becomes both a file name and a test name, so it must be unique and made of letters,
// digits and underscores. The Opus rows expect 48000 with no -ar, though the sine source runs at
// 44100 by default, because libopus has ffmpeg resample for it.
std::vector<codec_case> cases() {
  return {
      {"adpcm_11k", "flv", mono_tone + " -c:a adpcm_swf -ar 11025", "ostrandel:adpcm", 11025, 1,
       false, 11025, 1, true, nullptr},
      {"adpcm_22k", "flv", mono_tone + " -c:a adpcm_swf -ar 22050", "ostrandel:adpcm", 22050, 1,
       false, 22050, 1, true, nullptr},
      {"adpcm_stereo_44k", "flv", stereo_tones + " -c:a adpcm_swf -ar 44100", "ostrandel:adpcm",
       44100, 2, false, 44100, 2, true, nullptr},
      {"nellymoser_8k", "flv", mono_tone + " -c:a nellymoser -ar 8000", "ostrandel:nellymoser",
       8000, 1, false, 8000, 1, true, nullptr},
      {"nellymoser_16k", "flv", mono_tone + " -c:a nellymoser -ar 16000", "ostrandel:nellymoser",
       16000, 1, false, 16000, 1, true, nullptr},
      {"nellymoser_11k", "flv", mono_tone + " -c:a nellymoser -ar 11025", "ostrandel:nellymoser",
       11025, 1, false, 11025, 1, true, nullptr},
      {"nellymoser_22k", "flv", mono_tone + " -c:a nellymoser -ar 22050", "ostrandel:nellymoser",
       22050, 1, false, 22050, 1, true, nullptr},
      {"nellymoser_44k", "flv", mono_tone + " -c:a nellymoser -ar 44100", "ostrandel:nellymoser",
       44100, 1, false, 44100, 1, true, nullptr},
      {"alaw", "flv", mono_tone + " -c:a pcm_alaw -ar 8000", "ostrandel:alaw", 8000, 1, false, 8000,
       1, true, nullptr},
      {"mulaw", "flv", mono_tone + " -c:a pcm_mulaw -ar 8000", "ostrandel:mulaw", 8000, 1, false,
       8000, 1, true, nullptr},
      {"speex", "flv", mono_tone + " -c:a libspeex -ar 16000", "ostrandel:speex", 16000, 1, false,
       16000, 1, true, nullptr},
      {"opus_stereo", "nut", stereo_tones + " -c:a libopus", "A_OPUS", 48000, 2, true, 48000, 2,
       true, nullptr},
      {"opus_mono", "nut", mono_tone + " -c:a libopus -ac 1", "A_OPUS", 48000, 1, true, 48000, 1,
       true, nullptr},
      {"opus_5_1", "nut", six_tones + " -c:a libopus", "A_OPUS", 48000, 6, true, 48000, 6, true,
       nullptr},
      {"flac_16_stereo", "nut", stereo_tones + " -c:a flac -ar 44100", "A_FLAC", 44100, 2, true,
       44100, 2, true, nullptr},
      {"flac_24_mono_96k", "nut", mono_tone + " -c:a flac -sample_fmt s32 -ar 96000", "A_FLAC",
       96000, 1, true, 96000, 1, true, nullptr},
      {"ac3_stereo", "nut", stereo_tones + " -c:a ac3 -ar 48000", "A_AC3", 48000, 2, false, 48000,
       2, false, nullptr},
      {"ac3_5_1", "nut", six_tones + " -c:a ac3", "A_AC3", 48000, 6, false, 48000, 6, false,
       nullptr},
      {"eac3_stereo", "mkv", stereo_tones + " -c:a eac3 -ar 44100", "A_EAC3", 44100, 2, false,
       44100, 2, false, nullptr},
      {"aac_lc_stereo", "nut", stereo_tones + " -c:a aac -ar 44100", "A_AAC", 44100, 2, true, 44100,
       2, true, "AAC LC"},
      {"aac_main_mono_22k", "nut", mono_tone + " -c:a aac -profile:a aac_main -ar 22050", "A_AAC",
       22050, 1, true, 22050, 1, true, "AAC Main"},
      {"mp3", "flv", stereo_tones + " -c:a libmp3lame -ar 44100", "A_MPEG/L3", 44100, 2, false,
       44100, 2, false, nullptr},
  };
}

struct source {
  std::string path;
  std::vector<bytes> payloads;
  bytes extradata;
};

// Payloads and extradata are read from the same file that ffmpeg later decodes for the reference,
// so both sides work on identical packets.
source source_of(const codec_case& c) {
  source s;
  s.path =
      testing::make_with_ffmpeg(std::string("extra_") + c.name + "." + c.container, c.arguments);
  s.payloads = testing::ffprobe_audio_payloads(s.path);
  s.extradata = testing::ffprobe_audio_extradata(s.path);
  return s;
}

service_ptr<packet_decoder> decoder_for(const char* codec, std::uint32_t rate,
                                        std::uint32_t channels, const bytes& private_data,
                                        bool decode_mode = true) {
  const decoder_setup s =
      testing::with_private_data(testing::setup_record(codec, rate, channels), private_data);
  // The first entry to accept the record wins, so the order of the list matters if two would take
  // the same codec. With no taker the throw fails the test instead of handing back an empty
  // pointer.
  for (auto& entry : playback_decoder_entries())
    if (entry->accepts_setup(flv_decoder_owner, 0, &s, sizeof s))
      return testing::instantiate(*entry, s, decode_mode);
  throw std::runtime_error(std::string("no entry for ") + codec);
}

service_ptr<packet_decoder> decoder_for(const codec_case& c, const source& s,
                                        bool decode_mode = true) {
  static const bytes none;
  return decoder_for(c.codec, c.setup_rate, c.setup_channels, c.configured ? s.extradata : none,
                     decode_mode);
}

// Every payload decoded in turn; each block must have the stream's rate and channels.
floats play(packet_decoder& d, const std::vector<bytes>& payloads, std::uint32_t rate,
            std::uint32_t channels) {
  floats out;
  audio_block block;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    d.decode(payloads[i].data(), payloads[i].size(), block, no_abort);
    // A packet may yield nothing yet, and an empty block is passed over before its rate and
    // channels are checked.
    if (block.sample_count() == 0) continue;
    EXPECT_EQ(block.block_rate(), rate) << "payload " << i;
    EXPECT_EQ(block.channel_count(), channels) << "payload " << i;
    // sample_count is per channel and the samples are interleaved: 1024 samples of stereo append
    // 2048 floats.
    out.insert(out.end(), block.samples(),
               block.samples() + block.sample_count() * block.channel_count());
  }
  return out;
}

// The OpusHead's pre-skip, which the decoder leaves in and ffmpeg drops.
std::size_t pre_skip(const codec_case& c, const bytes& extradata) {
  if (std::string_view(c.codec) != "A_OPUS") return 0;
  // The pre-skip is in bytes 10 and 11, so the header must have at least 12.
  if (extradata.size() < 12) throw std::runtime_error("no OpusHead");
  // Little-endian, and counted per channel: bytes 0x38 and 0x01 give 56 + 256 = 312.
  return std::size_t{extradata[10]} | std::size_t{extradata[11]} << 8;
}

bool have_extra_decoders() {
  // The size of the list is the sole sign used here. If an entry that does without libavcodec is
  // added, the threshold has to rise with it, or the tests would run where they should skip.
  return playback_decoder_entries().size() > 3;
}

class ffmpeg_extra_decoders : public ::testing::TestWithParam<codec_case> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no file is made for it.
    if (!have_extra_decoders()) GTEST_SKIP() << "built without libavcodec, or switched off";
  }
};

// Primed first, as the component does at opening: priming must not change a sample.
TEST_P(ffmpeg_extra_decoders, primed_playback_matches_ffmpeg_bit_for_bit) {
  const codec_case& c = GetParam();
  const source s = source_of(c);
  // The ADPCM case at 11025 Hz has the fewest: two seconds are 22050 samples, which is five full
  // packets and a remainder.
  ASSERT_GT(s.payloads.size(), 4u);  // ADPCM codes 4096 samples a packet
  auto d = decoder_for(c, s);
  d->set_property(decoder_property_bits_per_sample, 16, nullptr, 0);
  // play feeds this payload again as its first, so any state left over from priming would show in
  // the samples compared below.
  d->prime_first_frame(s.payloads[0].data(), s.payloads[0].size(), no_abort);
  floats ours = play(*d, s.payloads, c.rate, c.channels);
  const floats reference = testing::ffmpeg_float_decode(s.path);
  // At least half a second per channel, for example 44100 floats for stereo at 44100 Hz. Without
  // this bound, two empty decodes would pass as equal.
  ASSERT_GT(reference.size(), std::size_t{c.rate / 2} * c.channels);
  // pre_skip counts per channel and the vector is interleaved, so 312 in stereo means 624 floats
  // to drop.
  const std::size_t skipped = pre_skip(c, s.extradata) * c.channels;
  ASSERT_GE(ours.size(), skipped);
  ours.erase(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(skipped));
  // Must hold before the memcmp, which reads ours.size() floats from both vectors.
  ASSERT_EQ(ours.size(), reference.size());
  // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as numbers but
  // differ here.
  EXPECT_EQ(0, std::memcmp(ours.data(), reference.data(), ours.size() * sizeof(float)));
}

TEST_P(ffmpeg_extra_decoders, reset_makes_the_decoder_as_new) {
  const codec_case& c = GetParam();
  const source s = source_of(c);
  auto d = decoder_for(c, s);
  const floats first = play(*d, s.payloads, c.rate, c.channels);
  // Otherwise a decoder that gives nothing would match itself on the second pass.
  ASSERT_FALSE(first.empty());
  d->reset();
  EXPECT_EQ(play(*d, s.payloads, c.rate, c.channels), first);
}

TEST_P(ffmpeg_extra_decoders, an_info_decoder_still_decodes_when_asked) {
  const codec_case& c = GetParam();
  const source s = source_of(c);
  // Two separate decoders, so that neither can borrow state from the other; they differ in
  // decode_mode alone.
  auto info_only = decoder_for(c, s, false);
  auto playing = decoder_for(c, s, true);
  const floats played = play(*playing, s.payloads, c.rate, c.channels);
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(play(*info_only, s.payloads, c.rate, c.channels), played);
}

// The component's fields are set first; describe replaces what it knows better and leaves the
// rest as it was.
TEST_P(ffmpeg_extra_decoders, describe_shows_what_comes_out) {
  const codec_case& c = GetParam();
  const source s = source_of(c);
  auto d = decoder_for(c, s, false);
  d->prime_first_frame(s.payloads[0].data(), s.payloads[0].size(), no_abort);
  track_record info;
  // Placeholder values that no case expects, so a field that describe wrote can be told from one
  // it left alone.
  info.set_tech_field("samplerate", "1234");
  info.set_tech_field("channels", "7");
  info.set_tech_field("codec", "X");
  d->describe(info);
  EXPECT_STREQ(info.tech_field("codec"), "X");
  if (c.profile) {
    EXPECT_STREQ(info.tech_field("codec_profile"), c.profile);
  } else {
    EXPECT_EQ(info.tech_field("codec_profile"), nullptr);
  }
  // The conditional yields a std::string, so this compares text and not pointers.
  EXPECT_EQ(info.tech_field("samplerate"), c.described ? std::to_string(c.rate) : "1234");
  EXPECT_EQ(info.tech_field("channels"), c.described ? std::to_string(c.channels) : "7");
  // The three fields set above plus the profile where there is one: a stray extra field fails
  // here.
  EXPECT_EQ(info.tech().size(), c.profile ? 4u : 3u);
}

INSTANTIATE_TEST_SUITE_P(files, ffmpeg_extra_decoders, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

const codec_case& case_named(std::string_view name) {
  // Static, because the function returns a reference into the vector. A misspelled name throws
  // instead of returning some other case.
  static const std::vector<codec_case> all = cases();
  for (const auto& c : all)
    if (c.name == name) return c;
  throw std::logic_error("no such case");
}

// A FLAC configuration comes as the STREAMINFO block alone, or after "fLaC", its metadata
// block header, or both; each plays the same.
TEST(ffmpeg_flac_decoder, every_form_of_the_configuration_plays_alike) {
  if (!have_extra_decoders()) GTEST_SKIP() << "built without libavcodec, or switched off";
  const codec_case& c = case_named("flac_16_stereo");
  const source s = source_of(c);
  // The header built below declares a length of 34, so it is right only for a bare STREAMINFO of
  // that size.
  ASSERT_EQ(s.extradata.size(), 34u);
  const bytes marker = {'f', 'L', 'a', 'C'};
  const bytes header = {0x80, 0, 0, 34};  // the last block, STREAMINFO, 34 bytes
  const bytes vorbis_comment = {0x84, 0, 0, 8, 4, 0, 0, 0, 'x', 'y', 'z', 'w'};
  // Takes pointers because an initializer_list of vectors would copy each one; the parts are
  // appended in the order given.
  auto joined = [&](std::initializer_list<const bytes*> parts) {
    bytes out;
    for (const bytes* p : parts)
      out.insert(out.end(), p->begin(), p->end());
    return out;
  };
  // The top bit of a metadata block header marks the last block. It has to be clear when the
  // comment block follows, and that block's own header carries it instead.
  bytes not_last_header = header;
  not_last_header[0] = 0;
  const struct {
    const char* what;
    bytes data;
  } forms[] = {
      {"STREAMINFO", s.extradata},
      {"fLaC STREAMINFO", joined({&marker, &s.extradata})},
      {"header STREAMINFO", joined({&header, &s.extradata})},
      {"fLaC header STREAMINFO", joined({&marker, &header, &s.extradata})},
      {"fLaC header STREAMINFO comment",
       joined({&marker, &not_last_header, &s.extradata, &vorbis_comment})},
  };
  const floats reference = testing::ffmpeg_float_decode(s.path);
  for (const auto& f : forms) {
    // The record gives zero for rate and channels, so the 44100 and 2 that describe must show
    // below cannot have come from it.
    auto d = decoder_for(c.codec, 0, 0, f.data);
    // FLAC is lossless and has no pre-skip to drop, so the whole output is compared as it is.
    EXPECT_EQ(play(*d, s.payloads, c.rate, c.channels), reference) << f.what;
    track_record info;
    d->describe(info);
    EXPECT_STREQ(info.tech_field("samplerate"), "44100") << f.what;
    EXPECT_STREQ(info.tech_field("channels"), "2") << f.what;
  }
}

// No OpusHead stands for stereo without pre-skip: the same samples as with the stream's own
// stereo header, whose pre-skip the decoder leaves in anyway.
TEST(ffmpeg_opus_decoder, without_a_header_it_decodes_as_stereo) {
  if (!have_extra_decoders()) GTEST_SKIP() << "built without libavcodec, or switched off";
  const codec_case& c = case_named("opus_stereo");
  const source s = source_of(c);
  auto with_header = decoder_for(c.codec, 48000, 2, s.extradata);
  // Same codec, rate and channels as the decoder above; the empty private data is the one
  // difference.
  auto without = decoder_for(c.codec, 48000, 2, bytes{});
  const floats expected = play(*with_header, s.payloads, 48000, 2);
  // Guards the comparison below, which two empty results would satisfy.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(play(*without, s.payloads, 48000, 2), expected);
  track_record info;
  without->describe(info);
  EXPECT_STREQ(info.tech_field("samplerate"), "48000");
  EXPECT_STREQ(info.tech_field("channels"), "2");
}

}  // namespace
}  // namespace ostrandel
