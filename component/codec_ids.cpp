/*
 * Turns a codec setup into the identifier text for the decoder lookup. unscramble_codec_id zeroes
 * the caller's buffer, copies in one stored array, chosen first by the kind of header and then by
 * codec family, and undoes the exclusive-or in place. The arrays are constants, so the readable
 * text exists in the caller's buffer alone.
 */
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
// The run covers indexes 14 to 17, where stored_aac holds zeros as placeholders.
constexpr int aac_run_at = 14;
// Stored for exactly those indexes: the exclusive-or value depends on the position, so a run
// cannot be moved without storing it anew.
constexpr std::uint8_t stored_aac_runs[4][4] = {
    {0x05, 0x08, 0x03, 0x05},  // object type 1
    {0x04, 0x0A, 0x6A, 0x6B},  // object type 2
    {0x1B, 0x1A, 0x18, 0x6B},  // object type 3
    {0x04, 0x1D, 0x1A, 0x6B},  // object type 4
};
constexpr std::uint8_t stored_adpcm[] = {0x6F, 0x28, 0x28, 0x2F, 0x3F, 0x31, 0x04, 0x04,
                                         0x0E, 0x59, 0x05, 0x01, 0x16, 0x04, 0x05, 0x69};
constexpr std::uint8_t stored_nellymoser[] = {0x6F, 0x28, 0x28, 0x2F, 0x3F, 0x31, 0x04,
                                              0x04, 0x0E, 0x59, 0x0A, 0x00, 0x0A, 0x0B,
                                              0x11, 0x04, 0x05, 0x18, 0x09, 0x1F, 0x6E};
constexpr std::uint8_t stored_alaw[] = {0x6F, 0x28, 0x28, 0x2F, 0x3F, 0x31, 0x04, 0x04,
                                        0x0E, 0x59, 0x05, 0x09, 0x07, 0x10, 0x68};
constexpr std::uint8_t stored_mulaw[] = {0x6F, 0x28, 0x28, 0x2F, 0x3F, 0x31, 0x04, 0x04,
                                         0x0E, 0x59, 0x09, 0x10, 0x0A, 0x06, 0x1F, 0x69};
constexpr std::uint8_t stored_speex[] = {0x6F, 0x28, 0x28, 0x2F, 0x3F, 0x31, 0x04, 0x04,
                                         0x0E, 0x59, 0x17, 0x15, 0x03, 0x02, 0x10, 0x69};
// Enhanced FLV tracks.
constexpr std::uint8_t stored_track_opus[] = {0x41, 0x04, 0x13, 0x0D, 0x0B, 0x0C, 0x60};
constexpr std::uint8_t stored_track_flac[] = {0x41, 0x04, 0x1A, 0x11, 0x1F, 0x1C, 0x60};
constexpr std::uint8_t stored_track_ac3[] = {0x41, 0x04, 0x1D, 0x1E, 0x6D, 0x5F};
constexpr std::uint8_t stored_track_eac3[] = {0x41, 0x04, 0x19, 0x1C, 0x1D, 0x6C, 0x60};
constexpr std::uint8_t stored_track_aac[] = {0x41, 0x04, 0x1D, 0x1C, 0x1D, 0x5F};
constexpr std::uint8_t stored_track_mp3[] = {0x41, 0x04, 0x11, 0x0D, 0x1B,
                                             0x18, 0x4F, 0x2D, 0x51, 0x63};

// The longest array, 21 bytes of the 24.
static_assert(sizeof stored_nellymoser <= codec_id_buffer_size);

// N comes from the array itself, so one too long for the buffer fails to compile.
template <std::size_t N>
void put(char (&buffer)[codec_id_buffer_size], const std::uint8_t (&stored)[N]) {
  static_assert(N <= codec_id_buffer_size);
  std::memcpy(buffer, stored, N);
}

void put_legacy(const codec_setup& setup, char (&buffer)[codec_id_buffer_size]) {
  switch (setup.family) {
    case codec_family::mp3:
      return put(buffer, stored_mp3);
    case codec_family::aac: {
      const std::uint32_t type = setup.aac_object_type;
      // Types 1 to 4 select rows 0 to 3; any other, such as 0 or 5, selects row 1, which is type
      // 2's.
      const std::uint32_t run = type >= 1 && type <= 4 ? type - 1 : 1;
      put(buffer, stored_aac);
      // Must follow put(), which would otherwise copy the placeholders over the run.
      std::memcpy(buffer + aac_run_at, stored_aac_runs[run], 4);
      return;
    }
    case codec_family::adpcm:
      return put(buffer, stored_adpcm);
    case codec_family::nellymoser:
      return put(buffer, stored_nellymoser);
    case codec_family::alaw:
      return put(buffer, stored_alaw);
    case codec_family::mulaw:
      return put(buffer, stored_mulaw);
    case codec_family::speex:
      return put(buffer, stored_speex);
    // Families without a case of their own take the PCM text here.
    default:
      return put(buffer, stored_pcm);
  }
}

void put_track(const codec_setup& setup, char (&buffer)[codec_id_buffer_size]) {
  switch (setup.family) {
    case codec_family::aac:
      return put(buffer, stored_track_aac);
    case codec_family::mp3:
      return put(buffer, stored_track_mp3);
    case codec_family::opus:
      return put(buffer, stored_track_opus);
    case codec_family::flac:
      return put(buffer, stored_track_flac);
    case codec_family::ac3:
      return put(buffer, stored_track_ac3);
    // Also catches families not named above, so a new track codec needs its own case to avoid this
    // text.
    default:
      return put(buffer, stored_track_eac3);
  }
}

}  // namespace

void unscramble_codec_id(const codec_setup& setup, char (&buffer)[codec_id_buffer_size]) {
  // The arrays are shorter than the buffer; this gives the bytes behind them a defined value.
  std::memset(buffer, 0, sizeof buffer);
  if (setup.ex_header())
    put_track(setup, buffer);
  else
    put_legacy(setup, buffer);
  // In place, up to and including the first byte that comes out as 0.
  for (int i = 1; i < codec_id_buffer_size; ++i) {
    // Index 1 uses 0x5A + 1 = 0x5B and index 23 uses 0x71, so the sum stays within eight bits for
    // this buffer size.
    buffer[i] = static_cast<char>(static_cast<std::uint8_t>(buffer[i]) ^
                                  static_cast<std::uint8_t>(scramble_base + i));
    // A stored byte equal to its position's value ends the text, at index 13 for example 0x67.
    // Whatever follows stays as copied, so the buffer is to be read as a C string.
    if (buffer[i] == '\0') return;
  }
  // Reached when no byte came out as 0; the last one is given up so that the text still ends.
  buffer[codec_id_buffer_size - 1] = '\0';
}

}  // namespace ostrandel
