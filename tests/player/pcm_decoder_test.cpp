// PCM as FLV carries it, decoded to float.
#include <gtest/gtest.h>

#include "player/audio_block.h"
#include "player/pcm_decoder.h"
#include "tests/player/decoder_fixture.h"

namespace ostrandel {
namespace {

using floats = std::vector<float>;

// Runs one payload through a fresh decoder and copies the result out as interleaved floats,
// sample_count times channel_count of them. The caller passes the block in so that it can dirty it
// beforehand and check its format afterwards. Exceptions pass through, which the unsupported-size
// test relies on.
floats decode(std::int64_t bits, std::uint32_t channels, const std::vector<std::uint8_t>& payload,
              audio_block& block) {
  auto entry = make_pcm_decoder_entry();
  auto d = testing::instantiate(*entry, testing::setup_record("ostrandel:pcm", 11025, channels));
  // The sample size reaches the decoder as a property, apart from the setup record, so it is set
  // before the first decode.
  d->set_property(decoder_property_bits_per_sample, bits, nullptr, 0);
  abort_callback_none abort;
  d->decode(payload.data(), payload.size(), block, abort);
  return floats(block.samples(), block.samples() + block.sample_count() * block.channel_count());
}

// Exact float comparison works here because the divisors are powers of two: 8-bit gives (b - 128)
// / 128, so 0x40 becomes -0.5, and 16-bit gives s / 32768, so FF 7F, read as 32767, becomes 32767
// / 32768.
TEST(pcm_decoder, samples_convert_as_the_reference_decoder_does) {
  const struct {
    const char* what;
    std::int64_t bits;
    std::uint32_t channels;
    std::vector<std::uint8_t> payload;
    floats expected;
  } cases[] = {
      {"8-bit is unsigned around 128",
       8,
       1,
       {0x00, 0x80, 0xFF, 0x40},
       {-1.0f, 0.0f, 127.0f / 128, -0.5f}},
      {"16-bit is little-endian and signed",
       16,
       1,
       {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF},
       {-1.0f, 32767.0f / 32768, 1.0f / 32768, -1.0f / 32768}},
      {"stereo stays interleaved",
       16,
       2,
       {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0},
       {0.5f, -0.5f, 0.25f, -0.25f}},
      {"a partial frame at the end is dropped",
       16,
       2,
       {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20},
       {0.5f, -0.5f}},
      {"8-bit stereo", 8, 2, {0xC0, 0x40, 0x80, 0x80, 0x81}, {0.5f, -0.5f, 0.0f, 0.0f}},
      {"an empty payload gives an empty block", 16, 1, {}, {}},
  };
  for (const auto& c : cases) {
    audio_block block;
    block.set_format(99, 1, 1);  // whatever the block held before must go
    EXPECT_EQ(decode(c.bits, c.channels, c.payload, block), c.expected) << c.what;
    EXPECT_EQ(block.channel_count(), c.channels) << c.what;
    EXPECT_EQ(block.block_rate(), 11025u) << c.what;
  }
}

TEST(pcm_decoder, a_sample_size_other_than_8_or_16_is_unsupported) {
  // Four bytes hold a whole mono frame even at 24 or 32 bits, so what is refused is the sample
  // size and not a short payload.
  for (std::int64_t bits : {0, 4, 24, 32}) {
    audio_block block;
    EXPECT_THROW(decode(bits, 1, {1, 2, 3, 4}, block), exception_io_unsupported_format) << bits;
  }
}

TEST(pcm_decoder, describe_leaves_the_components_fields_alone) {
  // Reading is allowed and answered with 0 or null; a call to any of the writing methods fails the
  // test, naming the field where it is a tech field.
  struct refusing_info final : track_info {
    double track_length() const noexcept override { return 0; }
    void set_track_length(double) override { ADD_FAILURE(); }
    void add_meta_value(const char*, std::size_t, const char*, std::size_t) override {
      ADD_FAILURE();
    }
    void set_meta_value(const char*, std::size_t, const char*, std::size_t) override {
      ADD_FAILURE();
    }
    void set_tech_field(const char* name, const char*) override { ADD_FAILURE() << name; }
    const char* tech_field(const char*) const noexcept override { return nullptr; }
  } info;
  auto entry = make_pcm_decoder_entry();
  testing::instantiate(*entry, testing::setup_record("ostrandel:pcm", 44100, 2))->describe(info);
}

}  // namespace
}  // namespace ostrandel
