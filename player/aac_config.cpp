/*
 * Maps AAC codec texts to MPEG-4 object types and packs or reads the AudioSpecificConfig bits that
 * carry them. For a codec text, aac_object_type picks the type, audio_specific_config packs it
 * with rate and channels, and aac_profile_name gives the text to show. config_object_type instead
 * starts from a finished configuration. The functions share only the constant frequency table.
 */
#include "player/aac_config.h"

#include <array>

#include "player/codec_ids.h"

namespace ostrandel {
namespace {

// An entry's position is the index written into the configuration, so the order must not change:
// 44100 is index 4.
constexpr std::array<std::uint32_t, 13> sampling_frequencies = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
constexpr unsigned explicit_frequency_index = 15;

unsigned channel_configuration(std::uint32_t channels) {
  if (channels >= 1 && channels <= 6) return channels;
  return channels == 8 ? 7 : 0;
}

}  // namespace

std::optional<int> aac_object_type(std::string_view codec) {
  if (codec == codec_ids::aac_main) return 1;
  if (codec == codec_ids::aac_lc) return 2;
  if (codec == codec_ids::aac_ssr) return 3;
  if (codec == codec_ids::aac_ltp) return 4;
  return std::nullopt;
}

// LC at 44100 Hz in stereo packs as 00010, 0100, 0010 and 000, which is the two bytes 12 10 in
// hex.
std::vector<std::uint8_t> audio_specific_config(int object_type, std::uint32_t sample_rate,
                                                std::uint32_t channels) {
  unsigned index = explicit_frequency_index;
  for (unsigned i = 0; i < sampling_frequencies.size(); ++i)
    if (sampling_frequencies[i] == sample_rate) index = i;

  // Fields most significant first: 5 bits object type, 4 bits frequency index, 24 bits of
  // frequency when the index is the escape, 4 bits channel configuration.
  std::uint64_t bits = static_cast<unsigned>(object_type) & 31u;
  int count = 5;
  bits = bits << 4 | index;
  count += 4;
  if (index == explicit_frequency_index) {
    bits = bits << 24 | (sample_rate & 0xFFFFFFu);
    count += 24;
  }
  bits = bits << 4 | channel_configuration(channels);
  count += 4;
  // frameLengthFlag, dependsOnCoreCoder and extensionFlag stay 0.
  bits <<= 3;
  count += 3;

  const int bytes = (count + 7) / 8;
  bits <<= bytes * 8 - count;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * (bytes - 1 - i)));
  return out;
}

std::optional<int> config_object_type(const std::uint8_t* data, std::size_t size) {
  if (!data || size < 2) return std::nullopt;
  int type = data[0] >> 3;
  // The escape adds the next six bits to 32: bytes F9 40 give 32 + (1 << 3 | 2) = 42.
  if (type == 31) type = 32 + ((data[0] & 7) << 3 | data[1] >> 5);
  if (type == 0) return std::nullopt;
  return type;
}

const char* aac_profile_name(int object_type) {
  switch (object_type) {
    case 1:
      return "AAC Main";
    case 5:
      return "HE-AAC";
    case 29:
      return "HE-AACv2";
    case 3:
      return "AAC SSR";
    case 4:
      return "AAC LTP";
    default:
      return "AAC LC";
  }
}

}  // namespace ostrandel
