// The tracing decoder records what playback hands it and outputs fixed silence.
#include <gtest/gtest.h>

#include "player/audio_block.h"
#include "player/crc32.h"
#include "player/tracing_decoder.h"
#include "tests/player/decoder_fixture.h"

namespace ostrandel {
namespace {

TEST(tracing_decoder, accepts_every_codec_the_component_names) {
  auto entry = make_tracing_decoder_entry(std::make_shared<payload_trace>());
  // Even an unknown name and an empty one are accepted, so the decoder can stand in whatever the
  // stream holds.
  for (const char* codec : {"ostrandel:pcm", "ostrandel:mp3", "ostrandel:aac-lc", "anything", ""}) {
    const decoder_setup s = testing::setup_record(codec, 44100, 2);
    EXPECT_TRUE(entry->accepts_setup(flv_decoder_owner, 0, &s, sizeof s)) << codec;
  }
}

TEST(tracing_decoder, records_decoded_payloads_in_order_but_not_the_primed_frame) {
  // Shared with the entry and its decoder, so the test can read here what the decoder wrote.
  auto trace = std::make_shared<payload_trace>();
  auto entry = make_tracing_decoder_entry(trace);
  auto d = testing::instantiate(*entry, testing::setup_record("ostrandel:aac-lc", 22050, 1));
  abort_callback_none abort;
  const std::string primed = "primed", first = "123456789", second = "";
  // Priming passes a payload too, but it must leave no record; otherwise three would be counted
  // below.
  d->prime_first_frame(primed.data(), primed.size(), abort);
  audio_block block;
  d->decode(first.data(), first.size(), block, abort);
  // A reset between payloads must not empty the trace.
  d->reset();
  d->decode(second.data(), second.size(), block, abort);
  ASSERT_EQ(trace->payloads.size(), 2u);
  EXPECT_EQ(trace->payloads[0].size, 9u);
  // The well-known check value of CRC-32 for the text "123456789", which ties the trace to the
  // standard checksum.
  EXPECT_EQ(trace->payloads[0].crc32, 0xCBF43926u);
  // An empty payload still gets a record, with size 0 and checksum 0.
  EXPECT_EQ(trace->payloads[1].size, 0u);
  EXPECT_EQ(trace->payloads[1].crc32, 0u);
}

// The component says after a seek's reset that pre-roll follows, and when it ends.
TEST(tracing_decoder, marks_the_payloads_the_component_calls_pre_roll) {
  auto trace = std::make_shared<payload_trace>();
  auto entry = make_tracing_decoder_entry(trace);
  auto d = testing::instantiate(*entry, testing::setup_record("ostrandel:mp3", 44100, 2));
  abort_callback_none abort;
  audio_block block;
  // One-byte payloads are enough, as only the mark on each record matters here.
  const auto feed = [&](const char* p) { d->decode(p, 1, block, abort); };
  feed("a");
  d->reset();
  // A return value of 1 says that the decoder knows the property.
  EXPECT_EQ(d->set_property(decoder_property_pre_roll, 1, nullptr, 0), 1);
  feed("b");
  feed("c");
  EXPECT_EQ(d->set_property(decoder_property_pre_roll, 0, nullptr, 0), 1);
  feed("d");
  // Turned on and then cancelled by the reset, so "e" is unmarked although pre-roll was never
  // switched off by property.
  d->set_property(decoder_property_pre_roll, 1, nullptr, 0);
  d->reset();  // a new seek without pre-roll
  feed("e");
  // A property the decoder does not handle returns 0 and must not touch the mark, even though its
  // value is 1 as well.
  EXPECT_EQ(d->set_property(decoder_property_bits_per_sample, 1, nullptr, 0), 0);
  feed("f");
  std::vector<bool> marked;
  for (const traced_payload& t : trace->payloads)
    marked.push_back(t.pre_roll);
  EXPECT_EQ(marked, (std::vector<bool>{false, true, true, false, false, false}));
}

TEST(tracing_decoder, each_payload_gives_the_same_length_of_silence) {
  // A setup without rate and channels falls back to 44100 Hz mono, so the block still has a usable
  // format.
  const struct {
    std::uint32_t rate, channels, block_rate, block_channels;
  } cases[] = {{22050, 1, 22050, 1}, {44100, 2, 44100, 2}, {0, 0, 44100, 1}};
  for (const auto& c : cases) {
    auto entry = make_tracing_decoder_entry(std::make_shared<payload_trace>());
    auto d = testing::instantiate(*entry, testing::setup_record("x", c.rate, c.channels));
    audio_block block;
    abort_callback_none abort;
    d->decode("ab", 2, block, abort);
    // The length counts samples per channel, so it is the same for mono and stereo; the loop below
    // multiplies it by the channel count to reach the whole block.
    EXPECT_EQ(block.sample_count(), tracing_block_samples);
    EXPECT_EQ(block.block_rate(), c.block_rate);
    ASSERT_EQ(block.channel_count(), c.block_channels);
    for (std::uint32_t i = 0; i < block.sample_count() * block.channel_count(); ++i)
      ASSERT_EQ(block.samples()[i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace ostrandel
