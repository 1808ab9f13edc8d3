// The MP3 and AAC decoders on the payloads of files ffmpeg makes, against ffmpeg's own decode.
// The payloads are walked out of the file with the demultiplexer's packet reader, as the
// component would hand them over.
#include <gtest/gtest.h>

#include <cstring>

#include "demux/audio_packet.h"
#include "demux/tag_reader.h"
#include "player/audio_block.h"
#include "player/local_file.h"
#include "player/playback_decoders.h"
#include "player/track_record.h"
#include "tests/player/decoder_fixture.h"
#include "tests/support/demuxer_fixture.h"
#include "tests/support/reference_tools.h"

namespace ostrandel {
namespace {

using payload = std::vector<std::uint8_t>;
using floats = std::vector<float>;

abort_callback_none no_abort;

// Two tones, one per channel, so that swapped channels show.
const std::string stereo_tones =
    "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i sine=frequency=660:duration=2"
    " -filter_complex [0:a][1:a]amerge=inputs=2[a] -map [a]";
const std::string mono_tone = "-f lavfi -i sine=frequency=440:duration=2";

struct stream_case {
  const char* name;
  std::string arguments;
  // Tells the demultiplexer which audio format's packets to look for; the codec text below is what
  // selects the decoder entry.
  std::int32_t sound_format;
  const char* codec;
  std::uint32_t setup_rate;  // as the component sends it: for AAC the configuration's rate
  std::uint32_t channels;
  const char* profile;  // what describe names, for AAC
};

// GoogleTest finds this by its name and argument types and prints the case's name in messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const stream_case& c, std::ostream* out) {
  *out << c.name;
}

// The order matters to one test outside the suite: the damaged payload test takes the mono MP3 as
// cases()[1].
std::vector<stream_case> cases() {
  return {
      {"mp3_stereo", stereo_tones + " -c:a libmp3lame -ar 44100 -b:a 128k", sound_format_mp3,
       "ostrandel:mp3", 44100, 2, nullptr},
      {"mp3_mono_22k", mono_tone + " -c:a libmp3lame -ar 22050 -ac 1", sound_format_mp3,
       "ostrandel:mp3", 22050, 1, nullptr},
      {"aac_lc_stereo", stereo_tones + " -c:a aac -ar 44100", sound_format_aac, "ostrandel:aac-lc",
       44100, 2, "AAC LC"},
      {"aac_lc_mono_22k", mono_tone + " -c:a aac -ar 22050 -ac 1", sound_format_aac,
       "ostrandel:aac-lc", 22050, 1, "AAC LC"},
      {"aac_main", mono_tone + " -c:a aac -profile:a aac_main -ar 44100", sound_format_aac,
       "ostrandel:aac-main", 44100, 1, "AAC Main"},
      {"aac_ltp", mono_tone + " -c:a aac -strict -2 -profile:a aac_ltp -ar 44100", sound_format_aac,
       "ostrandel:aac-ltp", 44100, 1, "AAC LTP"},
  };
}

std::string make_file(const stream_case& c) {
  return testing::make_with_ffmpeg(std::string("decoders_") + c.name + ".flv", c.arguments);
}

// Copies the audio payloads of one file in stream order. The demultiplexer has to be placed after
// the header before the first packet is read, and a file too short for that raises an exception.
std::vector<payload> payloads_of(const std::string& path, std::int32_t sound_format) {
  flv_demuxer d;
  d.reader.attach(local_file::open(path.c_str()).get());
  if (!ostrandel::testing::place_after_header(d, sound_format, no_abort))
    throw std::runtime_error("short file");
  std::vector<payload> out;
  const std::uint8_t* data;
  std::uint32_t size;
  // Each call overwrites data and size, so the bytes are copied out before the next packet is
  // read.
  while (next_audio_packet(d, data, size, no_abort))
    out.emplace_back(data, data + size);
  return out;
}

service_ptr<packet_decoder> decoder_for(const stream_case& c, bool decode_mode = true) {
  // The last argument keeps the header rate at 44100 whatever the stream's rate is. In the 22050
  // Hz cases the two differ, so a decoder that took the wrong one would be noticed.
  const decoder_setup s = testing::setup_record(c.codec, c.setup_rate, c.channels, 44100);
  for (auto& entry : playback_decoder_entries())
    if (entry->accepts_setup(flv_decoder_owner, 0, &s, sizeof s))
      return testing::instantiate(*entry, s, decode_mode);
  throw std::runtime_error(std::string("no entry for ") + c.codec);
}

// Every payload decoded in turn; the blocks' rate and channels must be the stream's.
floats play(packet_decoder& d, const std::vector<payload>& payloads, const stream_case& c,
            std::size_t from = 0) {
  floats out;
  audio_block block;
  for (std::size_t i = from; i < payloads.size(); ++i) {
    d.decode(payloads[i].data(), payloads[i].size(), block, no_abort);
    // A payload may yield no samples, and the rate and channels of such a block are not checked.
    if (block.sample_count() == 0) continue;
    EXPECT_EQ(block.block_rate(), c.setup_rate) << "payload " << i;
    EXPECT_EQ(block.channel_count(), c.channels) << "payload " << i;
    // Samples are interleaved and sample_count counts per channel: 1024 samples in two channels
    // add 2048 floats.
    out.insert(out.end(), block.samples(),
               block.samples() + block.sample_count() * block.channel_count());
  }
  return out;
}

class ffmpeg_decoders : public ::testing::TestWithParam<stream_case> {
 protected:
  void SetUp() override {
    // Fewer than three entries, not three or fewer: the MP3 and AAC decoders tested here remain
    // when the extra decoders are switched off.
    if (playback_decoder_entries().size() < 3) GTEST_SKIP() << "built without libavcodec";
  }
};

// Primed first, as the component does at opening: priming must not change a sample.
TEST_P(ffmpeg_decoders, primed_playback_matches_ffmpeg_bit_for_bit) {
  const stream_case& c = GetParam();
  const std::string path = make_file(c);
  const auto payloads = payloads_of(path, c.sound_format);
  // Without a least number of payloads, a file read as empty could make the comparisons pass with
  // nothing compared.
  ASSERT_GT(payloads.size(), 10u);
  auto d = decoder_for(c);
  d->set_property(decoder_property_bits_per_sample, 16, nullptr, 0);
  // The first payload is given twice, here and again as the first one played. A decoder that kept
  // state or output from priming would differ from the reference.
  d->prime_first_frame(payloads[0].data(), payloads[0].size(), no_abort);
  const floats ours = play(*d, payloads, c);
  const floats reference = testing::ffmpeg_float_decode(path);
  // The sizes must agree before the next line, because memcmp reads ours.size() floats from both
  // buffers. It compares bits, so even 0.0 and -0.0 would count as different.
  ASSERT_EQ(ours.size(), reference.size());
  EXPECT_EQ(0, std::memcmp(ours.data(), reference.data(), ours.size() * sizeof(float)));
}

TEST_P(ffmpeg_decoders, reset_makes_the_decoder_as_new) {
  const stream_case& c = GetParam();
  const auto payloads = payloads_of(make_file(c), c.sound_format);
  auto d = decoder_for(c);
  const floats first = play(*d, payloads, c);
  // The second pass begins again at the first payload. State left from the end of the first pass
  // would change its opening samples.
  d->reset();
  EXPECT_EQ(play(*d, payloads, c), first);
}

TEST_P(ffmpeg_decoders, an_info_decoder_still_decodes_when_asked) {
  const stream_case& c = GetParam();
  const auto payloads = payloads_of(make_file(c), c.sound_format);
  auto info_only = decoder_for(c, false);
  auto playing = decoder_for(c, true);
  EXPECT_EQ(play(*info_only, payloads, c), play(*playing, payloads, c));
}

// describe after priming: AAC names its profile and the rate and channels it found; fields
// the decoder knows nothing better about stay as the component set them.
TEST_P(ffmpeg_decoders, describe_adds_what_priming_taught) {
  const stream_case& c = GetParam();
  const auto payloads = payloads_of(make_file(c), c.sound_format);
  auto d = decoder_for(c, false);
  // One payload is all the decoder sees before describe; nothing is played.
  d->prime_first_frame(payloads[0].data(), payloads[0].size(), no_abort);
  track_record info;
  info.set_tech_field("samplerate", "44100");  // the FLV tag header's rate
  info.set_tech_field("channels", "2");
  info.set_tech_field("codec", c.profile ? "AAC" : "MP3");
  // In the AAC mono case at 22050 Hz the fields start as 44100 and 2 and have to end as 22050 and
  // 1. For MP3 both must stay as they were set.
  d->describe(info);
  EXPECT_STREQ(info.tech_field("codec"), c.profile ? "AAC" : "MP3");
  if (c.profile) {
    EXPECT_STREQ(info.tech_field("codec_profile"), c.profile);
    EXPECT_EQ(info.tech_field("samplerate"), std::to_string(c.setup_rate));
    EXPECT_EQ(info.tech_field("channels"), std::to_string(c.channels));
  } else {
    EXPECT_STREQ(info.tech_field("samplerate"), "44100");
    EXPECT_STREQ(info.tech_field("channels"), "2");
    // Still the three fields set above, so the MP3 decoder added none of its own.
    EXPECT_EQ(info.tech().size(), 3u);
  }
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(files, ffmpeg_decoders, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ffmpeg_aac_decoder, unprimed_describe_takes_the_configuration_rate) {
  if (playback_decoder_entries().size() < 3) GTEST_SKIP() << "built without libavcodec";
  // No file is made for this case; only the codec, rate and channels reach the decoder.
  const stream_case c{"x", "", sound_format_aac, "ostrandel:aac-lc", 22050, 1, "AAC LC"};
  auto d = decoder_for(c, false);
  track_record info;
  info.set_tech_field("samplerate", "44100");
  // With no payload seen, the setup record is the only source: its 22050 replaces the 44100
  // already there, and the channels field, not set before, is filled in with 1.
  d->describe(info);
  EXPECT_STREQ(info.tech_field("samplerate"), "22050");
  EXPECT_STREQ(info.tech_field("channels"), "1");
  EXPECT_STREQ(info.tech_field("codec_profile"), "AAC LC");
}

TEST(ffmpeg_aac_decoder, a_primed_frame_it_cannot_read_teaches_nothing) {
  if (playback_decoder_entries().size() < 3) GTEST_SKIP() << "built without libavcodec";
  // 48000 differs from the 44100 that decoder_for gives as header rate, so the result shows which
  // of the two describe falls back on.
  const stream_case c{"x", "", sound_format_aac, "ostrandel:aac-lc", 48000, 2, "AAC LC"};
  auto d = decoder_for(c, false);
  const std::vector<std::uint8_t> junk(40, 0xFF);
  // Priming with unreadable bytes must not raise an exception, since describe is still called
  // afterwards.
  d->prime_first_frame(junk.data(), junk.size(), no_abort);
  track_record info;
  d->describe(info);
  EXPECT_STREQ(info.tech_field("samplerate"), "48000");
  EXPECT_STREQ(info.tech_field("channels"), "2");
}

TEST(ffmpeg_mp3_decoder, a_damaged_payload_gives_no_audio_and_playback_goes_on) {
  if (playback_decoder_entries().size() < 3) GTEST_SKIP() << "built without libavcodec";
  const stream_case c = cases()[1];
  const auto payloads = payloads_of(make_file(c), c.sound_format);
  auto d = decoder_for(c);
  audio_block block;
  const std::vector<std::uint8_t> junk(200, 0x00);
  // The junk comes first, before any good payload, and must neither raise an exception nor leave
  // samples in the block.
  d->decode(junk.data(), junk.size(), block, no_abort);
  EXPECT_EQ(block.sample_count(), 0u);
  std::uint32_t later = 0;
  // Only the total over five payloads is checked, because a single one may give nothing while the
  // decoder finds its place again.
  for (std::size_t i = 0; i < 5; ++i) {
    d->decode(payloads[i].data(), payloads[i].size(), block, no_abort);
    later += block.sample_count();
  }
  EXPECT_GT(later, 0u);
}

}  // namespace
}  // namespace ostrandel
