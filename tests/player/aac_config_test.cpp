// The AudioSpecificConfig the AAC decoder is configured with.
#include <gtest/gtest.h>

#include "player/aac_config.h"

namespace ostrandel {
namespace {

using bytes = std::vector<std::uint8_t>;

TEST(aac_config, object_type_of_each_codec_text) {
  EXPECT_EQ(aac_object_type("ostrandel:aac-main"), 1);
  EXPECT_EQ(aac_object_type("ostrandel:aac-lc"), 2);
  EXPECT_EQ(aac_object_type("ostrandel:aac-ssr"), 3);
  EXPECT_EQ(aac_object_type("ostrandel:aac-ltp"), 4);
  EXPECT_FALSE(aac_object_type("ostrandel:mp3"));
  EXPECT_FALSE(aac_object_type("ostrandel:aac"));
}

TEST(aac_config, fields_are_packed_most_significant_first) {
  const struct {
    int type;
    std::uint32_t rate, channels;
    bytes expected;
  } cases[] = {
      {2, 44100, 2, {0x12, 0x10}},  // what ffmpeg writes for LC stereo
      {2, 22050, 1, {0x13, 0x88}},
      {1, 44100, 1, {0x0A, 0x08}},
      {4, 44100, 1, {0x22, 0x08}},
      {3, 48000, 6, {0x19, 0xB0}},
      {2, 96000, 2, {0x10, 0x10}},
      {2, 7350, 1, {0x16, 0x08}},
      {2, 44100, 8, {0x12, 0x38}},  // 8 channels is configuration 7
      {2, 44100, 7, {0x12, 0x00}},  // no configuration for 7: left to the stream
      {2, 44100, 0, {0x12, 0x00}},
      // A rate outside the table is written out after the escape index 15.
      {2, 44000, 2, {0x17, 0x80, 0x55, 0xF0, 0x10}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(audio_specific_config(c.type, c.rate, c.channels), c.expected)
        << c.type << " " << c.rate << " " << c.channels;
}

}  // namespace
}  // namespace ostrandel
