#pragma once

// The player-session target's input tail: how the player and its host behave while the target
// plays the file. The seed maker writes it, the target reads it.
//
// Input layout: [ file bytes ][ seek records, 8 bytes each ][ control block, 16 bytes ]
// An input shorter than the control block is all file, with every control byte 0.
//
// Control block (c[0] is its first byte):
//   c[0]      the file: bit 0 refuses to seek; bit 1 hides its size; bits 2-3 the size it
//             reports, 1 larger and 2 smaller than the data by (c[1] + 1) << (c[2] % 48)
//             bytes (smaller stops at 0), otherwise the true one; bit 4 short reads, at most
//             c[3] + 1 bytes a read; bit 5 opened by path through the player's file system
//             rather than handed over as the player's open file
//   c[1..3]   as above
//   c[4]      the failing host call: bits 0-1 what it raises, 0 nothing fails, 1 exception_io,
//             2 exception_aborted, 3 what such a call raises in a player (exception_io, or
//             std::bad_alloc from the registry and the track information); bits 2-5 which
//             calls count: 0 read, 1 skip, 2 seek, 3 file_size, 4 rewind, 5 any file call,
//             6 the file system, 7 the registry, 8 decoder entry and decoder, 9 track
//             information, 10 and up any host call
//   c[5..6]   N, little-endian: the Nth call of those raises (0 counts as 1)
//   c[7..8]   M, little-endian: the abort signal is set from its Mth check on; 0 never
//   c[9]      bits 0-3 how many seek records follow the file; bits 4-7 decode_next calls
//             before the first seek
//   c[10]     the decoder's output: bits 0-1 0 1152 samples a payload that depend on the payload
//             before (fuzz/history_decoder.h), 1 none for the first c[10] >> 2 payloads then
//             1152 of silence, 2 never a sample, 3 rates 0 and 1 in turn
//   c[11]     the decoder entry: bit 0 refuses every setup; bit 1 makes no decoder
//   c[12..15] unused
//
// Seek record r (the one nearest the control block is the first seek):
//   r[0] % 8  the target: 0 NaN, 1 +infinity, 2 -infinity, 3 minus r[1..4] ms, 4 1e300 s,
//             5 4294967.295 s, 6 4294967.296 s, 7 r[1..4] ms plus r[5] / 256 ms
//             (r[1..4] little-endian)
//   r[6] % 16 decode_next calls after the seek
//   r[7]      bit 0 pass_idle after them; bit 1 running_bitrate after them
//
// Bits the target ignores read as nothing, so encoding what was decoded may differ from the
// input in them; everything the target acts on comes back the same.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace ostrandel::testing {

inline constexpr std::size_t control_size = 16;
inline constexpr std::size_t seek_record_size = 8;

// r[0] % 8
enum class seek_target : std::uint8_t {
  nan,
  plus_inf,
  minus_inf,
  negative,  // minus `ms`
  huge,      // 1e300 s
  max_ms,    // 4294967.295 s
  past_max,  // 4294967.296 s
  ms         // `ms` plus `ms_256ths`
};

struct seek_record {
  seek_target target = seek_target::ms;
  std::uint32_t ms = 0;        // r[1..4]
  std::uint8_t ms_256ths = 0;  // r[5]
  std::uint8_t decodes = 0;    // r[6] % 16: decode_next calls after the seek
  bool idle = false;           // r[7] bit 0: pass_idle after them
  bool bitrate = false;        // r[7] bit 1: running_bitrate after them

  double seconds() const {
    const double whole_ms = ms;
    switch (target) {
      case seek_target::nan:
        return std::numeric_limits<double>::quiet_NaN();
      case seek_target::plus_inf:
        return std::numeric_limits<double>::infinity();
      case seek_target::minus_inf:
        return -std::numeric_limits<double>::infinity();
      case seek_target::negative:
        return -whole_ms / 1000.0;
      case seek_target::huge:
        return 1e300;
      case seek_target::max_ms:
        return 4294967.295;
      case seek_target::past_max:
        return 4294967.296;
      case seek_target::ms:
        break;
    }
    return (whole_ms + ms_256ths / 256.0) / 1000.0;
  }
};

// c[0] bits 2-3; 3 reports the true size too.
enum class reported_size : std::uint8_t { real, larger, smaller };

// c[4] bits 0-1
enum class host_fault : std::uint8_t { none, io, aborted, natural };

// c[4] bits 2-5; 10 and up any host call.
enum class failing_calls : std::uint8_t {
  read,
  skip,
  seek,
  file_size,
  rewind,
  file,
  filesystem,
  registry,
  decoders,
  track_info,
  any
};

// c[10] bits 0-1
enum class decoder_output : std::uint8_t { samples, silent_first, never, rates_0_and_1 };

struct session_control {
  bool unseekable = false;                          // c[0] bit 0
  bool size_hidden = false;                         // c[0] bit 1
  reported_size size = reported_size::real;         // c[0] bits 2-3
  std::uint8_t size_base = 0;                       // c[1]
  std::uint8_t size_shift = 0;                      // c[2]
  std::uint16_t read_limit = 0;                     // c[0] bit 4 and c[3] + 1; 0 whole reads
  bool by_path = false;                             // c[0] bit 5
  host_fault fault = host_fault::none;              // c[4] bits 0-1
  failing_calls fault_calls = failing_calls::read;  // c[4] bits 2-5
  std::uint16_t fault_at = 0;                       // c[5..6], 0 counts as 1
  std::uint16_t abort_at = 0;                       // c[7..8], 0 never
  std::uint8_t first_decodes = 0;                   // c[9] bits 4-7
  decoder_output output = decoder_output::samples;  // c[10] bits 0-1
  std::uint8_t silent_payloads = 0;                 // c[10] bits 2-7
  bool entry_refuses = false;                       // c[11] bit 0
  bool entry_makes_nothing = false;                 // c[11] bit 1
  std::vector<seek_record> seeks;                   // c[9] bits 0-3 say how many, at most 15

  // How far the reported size is from the data's.
  std::uint64_t size_delta() const { return std::uint64_t{size_base + 1u} << (size_shift % 48); }
};

// The seek records and the control block, as they follow the file. Raises
// std::invalid_argument for a value its bits cannot hold.
inline std::vector<std::uint8_t> encode_control(const session_control& c) {
  const auto fits = [](unsigned value, unsigned bits) { return value < (1u << bits); };
  if (!fits(static_cast<unsigned>(c.size), 2) || c.read_limit > 256 ||
      !fits(static_cast<unsigned>(c.fault_calls), 4) || !fits(c.first_decodes, 4) ||
      !fits(c.silent_payloads, 6) || !fits(static_cast<unsigned>(c.seeks.size()), 4))
    throw std::invalid_argument("a session control value does not fit its bits");
  std::vector<std::uint8_t> out;
  // The records nearest the control block come first.
  for (auto r = c.seeks.rbegin(); r != c.seeks.rend(); ++r) {
    if (!fits(static_cast<unsigned>(r->target), 3) || !fits(r->decodes, 4))
      throw std::invalid_argument("a seek record value does not fit its bits");
    out.insert(out.end(),
               {static_cast<std::uint8_t>(r->target), static_cast<std::uint8_t>(r->ms),
                static_cast<std::uint8_t>(r->ms >> 8), static_cast<std::uint8_t>(r->ms >> 16),
                static_cast<std::uint8_t>(r->ms >> 24), r->ms_256ths, r->decodes,
                static_cast<std::uint8_t>(r->idle | r->bitrate << 1)});
  }
  const std::uint8_t block[control_size] = {
      static_cast<std::uint8_t>(c.unseekable | c.size_hidden << 1 |
                                static_cast<unsigned>(c.size) << 2 | (c.read_limit ? 16 : 0) |
                                c.by_path << 5),
      c.size_base,
      c.size_shift,
      static_cast<std::uint8_t>(c.read_limit ? c.read_limit - 1 : 0),
      static_cast<std::uint8_t>(static_cast<unsigned>(c.fault) |
                                static_cast<unsigned>(c.fault_calls) << 2),
      static_cast<std::uint8_t>(c.fault_at),
      static_cast<std::uint8_t>(c.fault_at >> 8),
      static_cast<std::uint8_t>(c.abort_at),
      static_cast<std::uint8_t>(c.abort_at >> 8),
      static_cast<std::uint8_t>(c.first_decodes << 4 | c.seeks.size()),
      static_cast<std::uint8_t>(static_cast<unsigned>(c.output) | c.silent_payloads << 2),
      static_cast<std::uint8_t>(c.entry_refuses | c.entry_makes_nothing << 1),
      0,
      0,
      0,
      0};
  out.insert(out.end(), block, block + control_size);
  return out;
}

// Reads the tail of an input of `size` bytes and leaves in `size` the length of the file
// before it. Seek records that would reach into nothing are not there.
inline session_control decode_control(const std::uint8_t* data, std::size_t& size) {
  session_control p;
  if (size < control_size) return p;
  size -= control_size;
  const std::uint8_t* c = data + size;
  p.unseekable = c[0] & 1;
  p.size_hidden = c[0] & 2;
  p.size = static_cast<reported_size>(c[0] >> 2 & 3);
  p.size_base = c[1];
  p.size_shift = c[2];
  if (c[0] & 16) p.read_limit = static_cast<std::uint16_t>(c[3] + 1u);
  p.by_path = c[0] & 32;
  p.fault = static_cast<host_fault>(c[4] & 3);
  p.fault_calls = static_cast<failing_calls>(c[4] >> 2 & 15);
  p.fault_at = static_cast<std::uint16_t>(c[5] | c[6] << 8);
  p.abort_at = static_cast<std::uint16_t>(c[7] | c[8] << 8);
  p.first_decodes = static_cast<std::uint8_t>(c[9] >> 4);
  p.output = static_cast<decoder_output>(c[10] & 3);
  p.silent_payloads = static_cast<std::uint8_t>(c[10] >> 2);
  p.entry_refuses = c[11] & 1;
  p.entry_makes_nothing = c[11] & 2;
  for (int k = c[9] & 15; k > 0 && size >= seek_record_size; --k) {
    size -= seek_record_size;
    const std::uint8_t* r = data + size;
    p.seeks.push_back({static_cast<seek_target>(r[0] % 8),
                       std::uint32_t{r[1]} | std::uint32_t{r[2]} << 8 | std::uint32_t{r[3]} << 16 |
                           std::uint32_t{r[4]} << 24,
                       r[5], static_cast<std::uint8_t>(r[6] % 16), (r[7] & 1) != 0,
                       (r[7] & 2) != 0});
  }
  return p;
}

}  // namespace ostrandel::testing
