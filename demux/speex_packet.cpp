/*
 * Recognises and builds Speex headers, checks whether a block has the shape of a Speex comment,
 * and counts a packet's frames by stepping over their bits without decoding them. The functions
 * keep no state between calls. Header and comment integers are little-endian, while packet bits
 * are read most significant first. A mode and frame count obtained from a packet are what the
 * header writer needs, and the header reader uses the same field offsets.
 */
#include "demux/speex_packet.h"

#include <cstring>

namespace ostrandel {
namespace {

constexpr char speex_magic[] = "Speex   ";
// Leaves out the literal's closing null.
constexpr std::uint32_t speex_magic_size = 8;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The header's fields, at their offsets.
constexpr std::uint32_t at_version_id = 28, at_header_size = 32, at_rate = 36, at_mode = 40,
                        at_bitstream_version = 44, at_channels = 48, at_bitrate = 52,
                        at_frame_size = 56, at_frames_per_packet = 64;
constexpr std::uint32_t max_frames_per_packet = 64;

// Bits of a frame of each submode, its mode bits included: the narrowband layer (a 0, then 4
// bits of submode), then each wideband layer over it (a 1, then 3 bits of submode).
constexpr std::uint32_t narrowband_bits[9] = {5, 43, 119, 160, 220, 300, 364, 492, 79};
constexpr std::uint32_t wideband_bits[5] = {4, 36, 112, 192, 352};
constexpr std::uint32_t narrowband_terminator = 15;
constexpr std::uint32_t max_wideband_layers = 2;

// Only skip checks bounds: before peek_bit or take, the caller must compare left() with what it
// needs. The position never passes the end, so left() cannot wrap.
class bit_reader {
 public:
  bit_reader(const std::uint8_t* data, std::uint32_t size)
      : data_(data), bits_(std::uint64_t{size} * 8) {}
  std::uint64_t left() const { return bits_ - at_; }
  std::uint32_t peek_bit() const { return (data_[at_ / 8] >> (7 - at_ % 8)) & 1u; }
  // `n` bits, most significant first; the caller has checked that they are there.
  std::uint32_t take(std::uint32_t n) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i, ++at_)
      v = v << 1 | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1u);
    return v;
  }
  bool skip(std::uint64_t n) {
    if (n > left()) return false;
    at_ += n;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::uint64_t bits_;
  std::uint64_t at_ = 0;
};

}  // namespace

bool read_speex_header(const std::uint8_t* p, std::uint32_t size, speex_header& out) {
  // The size test comes first, so the fixed-offset reads below stay inside the block.
  if (size < speex_header_size || std::memcmp(p, speex_magic, speex_magic_size) != 0) return false;
  speex_header h;
  h.rate = le32(p + at_rate);
  h.mode = le32(p + at_mode);
  h.channels = le32(p + at_channels);
  h.frames_per_packet = le32(p + at_frames_per_packet);
  if (le32(p + at_header_size) < speex_header_size || h.rate == 0 || h.rate > 48000 || h.mode > 2 ||
      h.channels < 1 || h.channels > 2 || h.frames_per_packet < 1 ||
      h.frames_per_packet > max_frames_per_packet)
    return false;
  out = h;
  return true;
}

bool is_speex_comment(const std::uint8_t* p, std::uint32_t size) {
  std::uint64_t at = 0;
  const auto length_at = [&](std::uint32_t& v) {
    if (size - at < 4) return false;
    v = le32(p + at);
    at += 4;
    return true;
  };
  std::uint32_t vendor, count;
  if (!length_at(vendor) || vendor > size - at) return false;
  at += vendor;
  // Each text needs at least its 4-byte length, so with 10 bytes left a count of 3 is refused
  // before the loop.
  if (!length_at(count) || count > (size - at) / 4) return false;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint32_t text;
    if (!length_at(text) || text > size - at) return false;
    at += text;
  }
  return size - at <= 1;
}

// Damage anywhere gives an empty result, not the frames counted so far. For example, 28 bytes (224
// bits) starting with submode 5 hold a 220-bit frame; if the 4 bits left start with 0, the count
// is 1 and the mode 0.
speex_frames count_speex_frames(const std::uint8_t* p, std::uint32_t size) {
  bit_reader bits(p, size);
  speex_frames out;
  for (;;) {
    if (bits.left() < 5) break;
    // Only the packet's first frame can fail here: after a frame, the layer loop takes any leading
    // 1.
    if (bits.take(1) != 0) return {};
    const std::uint32_t submode = bits.take(4);
    if (submode == narrowband_terminator) break;
    if (submode >= sizeof narrowband_bits / sizeof narrowband_bits[0]) return {};
    // The table's sizes include the 5 bits already taken.
    if (!bits.skip(narrowband_bits[submode] - 5)) return {};
    std::uint32_t layers = 0;
    while (bits.left() >= 4 && bits.peek_bit() == 1) {
      if (++layers > max_wideband_layers) return {};
      bits.take(1);
      const std::uint32_t wide = bits.take(3);
      if (wide >= sizeof wideband_bits / sizeof wideband_bits[0]) return {};
      if (!bits.skip(wideband_bits[wide] - 4)) return {};
    }
    if (out.count == 0) {
      out.mode = layers;
    } else if (layers != out.mode) {
      // Every frame must have as many layers as the first.
      return {};
    }
    ++out.count;
  }
  return out;
}

// Arguments are not checked: read_speex_header accepts the result only for modes 0 to 2 and 1 to
// 64 frames.
void make_speex_header(std::uint32_t mode, std::uint32_t frames,
                       std::uint8_t (&out)[speex_header_size]) {
  std::memset(out, 0, sizeof out);
  std::memcpy(out, speex_magic, speex_magic_size);
  std::memcpy(out + speex_magic_size, "1.2", 3);
  put_le32(out + at_version_id, 1);
  put_le32(out + at_header_size, speex_header_size);
  put_le32(out + at_rate, 8000u << mode);
  put_le32(out + at_mode, mode);
  put_le32(out + at_bitstream_version, 4);
  put_le32(out + at_channels, 1);
  put_le32(out + at_bitrate, 0xFFFFFFFFu);
  // Doubles with the rate, so a frame lasts 20 ms in each mode: 640 samples at 32000 Hz for mode
  // 2.
  put_le32(out + at_frame_size, 160u << mode);
  put_le32(out + at_frames_per_packet, frames);
}

}  // namespace ostrandel
