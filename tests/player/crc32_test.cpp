/*
 * Checks the one-shot checksum against published results, then checks that the same text fed in
 * two pieces through the running form gives the same number.
 */
#include <gtest/gtest.h>

#include <string>

#include "player/crc32.h"

namespace ostrandel {
namespace {

TEST(crc32, known_values) {
  const struct {
    std::string data;
    std::uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(4, '\xFF'), 0xFFFFFFFFu},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crc32(c.data.data(), c.data.size()), c.crc) << c.data;
}

TEST(crc32, a_running_value_equals_the_whole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  // The cuts at 0 and at the full length are included, so an empty piece must leave the running
  // value as it was.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::uint32_t first = crc32_update(crc32_initial, text.data(), cut);
    EXPECT_EQ(crc32_update(first, text.data() + cut, text.size() - cut), 0x414FA339u) << cut;
  }
}

}  // namespace
}  // namespace ostrandel
