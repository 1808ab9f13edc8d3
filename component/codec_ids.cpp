#include "component/codec_ids.h"

#include <cstring>

namespace ostrandel {
namespace {

// Byte i (from 1 on) is stored exclusive-or the low eight bits of base + i; byte 0 as it is.
constexpr std::uint8_t scramble_base = 0x5A;

constexpr std::uint8_t stored_pcm[] = {0x6F, 0x28, 0x28, 0x2F, 0x3F, 0x31, 0x04,
                                       0x04, 0x0E, 0x59, 0x14, 0x06, 0x0B, 0x67};
constexpr std::uint8_t stored_mp3[] = {0x6F, 0x28, 0x28, 0x2F, 0x3F, 0x31, 0x04,
                                       0x04, 0x0E, 0x59, 0x09, 0x15, 0x55, 0x67};
// The four AAC identifiers differ only in the run of four bytes at aac_run_at.
constexpr std::uint8_t stored_aac[] = {0x6F, 0x28, 0x28, 0x2F, 0x3F, 0x31, 0x04, 0x04, 0x0E, 0x59,
                                       0x05, 0x04, 0x05, 0x4A, 0x00, 0x00, 0x00, 0x00, 0x6C};
constexpr int aac_run_at = 14;
constexpr std::uint8_t stored_aac_runs[4][4] = {
    {0x05, 0x08, 0x03, 0x05},  // object type 1
    {0x04, 0x0A, 0x6A, 0x6B},  // object type 2
    {0x1B, 0x1A, 0x18, 0x6B},  // object type 3
    {0x04, 0x1D, 0x1A, 0x6B},  // object type 4
};

static_assert(sizeof stored_aac <= codec_id_buffer_size);

}  // namespace

void unscramble_codec_id(codec_family family, std::uint32_t aac_object_type,
                         char (&buffer)[codec_id_buffer_size]) {
  std::memset(buffer, 0, sizeof buffer);
  switch (family) {
    case codec_family::pcm:
      std::memcpy(buffer, stored_pcm, sizeof stored_pcm);
      break;
    case codec_family::mp3:
      std::memcpy(buffer, stored_mp3, sizeof stored_mp3);
      break;
    case codec_family::aac: {
      const std::uint32_t run =
          aac_object_type >= 1 && aac_object_type <= 4 ? aac_object_type - 1 : 1;
      std::memcpy(buffer, stored_aac, sizeof stored_aac);
      std::memcpy(buffer + aac_run_at, stored_aac_runs[run], 4);
      break;
    }
  }
  // In place, up to and including the first byte that comes out as 0.
  for (int i = 1; i < codec_id_buffer_size; ++i) {
    buffer[i] = static_cast<char>(static_cast<std::uint8_t>(buffer[i]) ^
                                  static_cast<std::uint8_t>(scramble_base + i));
    if (buffer[i] == '\0') return;
  }
  buffer[codec_id_buffer_size - 1] = '\0';
}

}  // namespace ostrandel
