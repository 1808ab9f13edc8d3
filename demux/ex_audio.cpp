#include "demux/ex_audio.h"

#include <cstring>

namespace ostrandel {
namespace {

enum multitrack_type : std::uint8_t { one_track = 0, many_tracks = 1, many_codecs = 2 };
constexpr std::uint8_t no_multitrack = 0xFF;

// ModEx modifier 0: a timestamp offset in nanoseconds, UI24 in the data.
constexpr std::uint8_t mod_ex_timestamp_offset = 0;

// Reads ModEx modifiers: [size UI8 + 1, or UI16 + 1 after 256] [data] [modifier | next type],
// while the next type is ModEx again. Every turn takes at least two bytes, so the loop ends with
// the data.
bool read_mod_ex(byte_cursor& c, std::uint8_t& packet_type, std::uint32_t& offset_ns) {
  while (packet_type == ex_mod_ex) {
    std::uint8_t small;
    if (!c.u8(small)) return false;
    std::uint32_t size = small + 1u;
    if (size == 256) {
      if (!c.be16(size)) return false;
      size += 1;
    }
    const std::uint8_t* data;
    std::uint8_t next;
    if (!c.take(size, data) || !c.u8(next)) return false;
    if ((next >> 4) == mod_ex_timestamp_offset && size >= 3) offset_ns = read_be24(data);
    packet_type = next & 15;
  }
  return true;
}

bool known_packet_type(std::uint8_t t) {
  return t == ex_sequence_start || t == ex_coded_frames || t == ex_multichannel_config;
}

// Big-endian bits, for the AudioSpecificConfig.
struct bit_reader {
  const std::uint8_t* p;
  std::uint32_t size;
  std::uint32_t at = 0;  // in bits

  bool take(std::uint32_t n, std::uint32_t& v) {
    if (size * 8u - at < n) return false;
    v = 0;
    for (std::uint32_t i = 0; i < n; ++i, ++at)
      v = v << 1 | ((p[at >> 3] >> (7 - (at & 7))) & 1u);
    return true;
  }
};

// The MPEG-4 Audio samplingFrequencyIndex table, indexes 0 to 12.
constexpr std::uint32_t mpeg4_rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};

bool read_audio_specific_config(const std::uint8_t* p, std::uint32_t size, ex_audio_config& out) {
  bit_reader b{p, size};
  std::uint32_t object_type, index, channel_config, rate;
  if (!b.take(5, object_type)) return false;
  if (object_type == 31) {
    if (!b.take(6, object_type)) return false;
    object_type += 32;
  }
  if (object_type == 0 || !b.take(4, index)) return false;
  if (index == 15) {
    if (!b.take(24, rate)) return false;
  } else {
    if (index > 12) return false;  // 13 and 14 are reserved
    rate = mpeg4_rates[index];
  }
  if (rate == 0 || !b.take(4, channel_config)) return false;
  out.rate = rate;
  // 0: the channels are in a program config element, read when the stream is decoded.
  if (channel_config >= 1 && channel_config <= 7)
    out.channels = channel_config == 7 ? 8 : channel_config;
  return true;
}

// (order + 1)² channels, optionally with a non-diegetic stereo pair, as ambisonics has them.
bool ambisonic_channel_count(std::uint32_t channels) {
  for (std::uint32_t order = 0; order <= 14; ++order) {
    const std::uint32_t square = (order + 1) * (order + 1);
    if (channels == square || channels == square + 2) return true;
  }
  return false;
}

// "OpusHead", version, channels, pre-skip (LE16), input rate (LE32), gain (LE16), mapping family,
// then for families other than 0 the stream count, the coupled stream count and one mapping
// byte per channel.
bool read_opus_head(const std::uint8_t* p, std::uint32_t size, ex_audio_config& out) {
  constexpr std::uint32_t fixed = 19, table = 21;
  out.rate = 48000;
  if (size == 0) {  // the default: stereo, mapping family 0
    out.channels = 2;
    return true;
  }
  if (size < fixed || std::memcmp(p, "OpusHead", 8) != 0) return false;
  if (p[8] > 15) return false;  // another major version
  const std::uint32_t channels = p[9], family = p[18];
  if (channels == 0) return false;
  if (family == 0) {
    if (channels > 2) return false;
  } else {
    if (family != 1 && family != 2 && family != 255) return false;
    if (family == 1 && channels > 8) return false;
    if (family == 2 && !ambisonic_channel_count(channels)) return false;
    if (size < table + channels) return false;
    const std::uint32_t streams = p[19], coupled = p[20];
    if (streams == 0 || coupled > streams || streams + coupled > 255) return false;
    for (std::uint32_t i = 0; i < channels; ++i)
      if (p[table + i] != 255 && p[table + i] >= streams + coupled) return false;
  }
  out.channels = channels;
  out.pre_skip = std::uint32_t{p[10]} | std::uint32_t{p[11]} << 8;
  return true;
}

constexpr std::uint32_t streaminfo_size = 34;

bool streaminfo_block_header(const std::uint8_t* h) {
  return (h[0] & 0x7F) == 0 && read_be24(h + 1) == streaminfo_size;
}

// The STREAMINFO alone, behind "fLaC", behind its metadata block header, or behind both (then
// more metadata blocks may follow it).
bool read_flac_configuration(const std::uint8_t* p, std::uint32_t size, ex_audio_config& out) {
  const bool marked = size >= 4 && std::memcmp(p, "fLaC", 4) == 0;
  const std::uint8_t* b = marked ? p + 4 : p;
  const std::uint32_t left = marked ? size - 4 : size;
  if (left == streaminfo_size) {
    // the block alone
  } else if (left >= 4 + streaminfo_size && (marked || left == 4 + streaminfo_size) &&
             streaminfo_block_header(b)) {
    b += 4;
  } else {
    return false;
  }
  // Min/max block size (16 bits each), min/max frame size (24 each), then 20 bits of rate,
  // 3 of channels less one, 5 of bits per sample less one.
  const std::uint32_t max_block = read_be16(b + 2);
  const std::uint32_t rate = std::uint32_t{b[10]} << 12 | std::uint32_t{b[11]} << 4 | b[12] >> 4;
  const std::uint32_t bits = ((b[12] & 1u) << 4 | b[13] >> 4) + 1;
  if (rate == 0 || max_block < 16 || bits < 4) return false;
  out.rate = rate;
  out.channels = ((b[12] >> 1) & 7u) + 1;
  out.bits_per_sample = bits;
  return true;
}

}  // namespace

ex_audio_tracks::ex_audio_tracks(const std::uint8_t* data, std::uint32_t size)
    : data_(data), size_(size) {
  // Checked whole first, so that a tag to pass over yields nothing.
  bool ok = start();
  ex_audio_track t;
  while (ok && step(t)) {
  }
  ok = ok && c_.left() == 0 && single_done_;
  valid_ = ok && start();
}

bool ex_audio_tracks::start() {
  c_ = {data_, data_ + size_};
  single_done_ = false;
  offset_ns_ = 0;
  std::uint8_t first;
  if (!c_.u8(first) || (first >> 4) != sound_code_ex_header) return false;
  packet_type_ = first & 15;
  if (!read_mod_ex(c_, packet_type_, offset_ns_)) return false;
  if (packet_type_ != ex_multitrack) {
    layout_ = no_multitrack;
    return known_packet_type(packet_type_) && c_.be32(fourcc_);
  }
  std::uint8_t layout;
  if (!c_.u8(layout)) return false;
  layout_ = layout >> 4;
  packet_type_ = layout & 15;
  if (!known_packet_type(packet_type_)) return false;
  if (layout_ != one_track && layout_ != many_tracks && layout_ != many_codecs) return false;
  if (layout_ == many_codecs) return true;
  return c_.be32(fourcc_);
}

// One track; at the end of a layout of many tracks `single_done_` says whether any came.
bool ex_audio_tracks::step(ex_audio_track& out) {
  out.packet_type = packet_type_;
  out.timestamp_offset_ns = offset_ns_;
  if (layout_ == no_multitrack || layout_ == one_track) {
    if (single_done_) return false;
    std::uint8_t id = 0;
    if (layout_ == one_track && !c_.u8(id)) return false;
    out.fourcc = fourcc_;
    out.track_id = id;
    out.payload = c_.p;
    out.size = static_cast<std::uint32_t>(c_.left());
    c_.p = c_.end;
    single_done_ = true;
    return true;
  }
  if (c_.left() == 0) return false;
  if (layout_ == many_codecs && !c_.be32(fourcc_)) return false;
  std::uint8_t id;
  const std::uint8_t* b;
  const std::uint8_t* payload;
  if (!c_.u8(id) || !c_.take(3, b)) return false;
  const std::uint32_t size = read_be24(b);
  if (!c_.take(size, payload)) return false;
  out.fourcc = fourcc_;
  out.track_id = id;
  out.payload = payload;
  out.size = size;
  single_done_ = true;
  return true;
}

bool ex_audio_tracks::next(ex_audio_track& out) {
  return valid_ && step(out);
}

bool read_ex_audio_track(const std::uint8_t* data, std::uint32_t size, ex_audio_track& out) {
  ex_audio_tracks tracks(data, size);
  ex_audio_track t;
  bool found = false;
  while (tracks.next(t)) {
    if (!found || t.track_id == 0) {
      if (!found || out.track_id != 0) out = t;
      found = true;
    }
  }
  return found;
}

bool find_ex_audio_track(const std::uint8_t* data, std::uint32_t size, std::uint8_t track_id,
                         ex_audio_track& out) {
  ex_audio_tracks tracks(data, size);
  while (tracks.next(out))
    if (out.track_id == track_id) return true;
  return false;
}

bool read_sequence_start(const ex_audio_track& t, ex_audio_config& out) {
  out = {};
  if (t.packet_type != ex_sequence_start) return false;
  bool ok = true;
  switch (t.fourcc) {
    case fourcc_aac:
      ok = read_audio_specific_config(t.payload, t.size, out);
      break;
    case fourcc_opus:
      ok = read_opus_head(t.payload, t.size, out);
      break;
    case fourcc_flac:
      ok = read_flac_configuration(t.payload, t.size, out);
      break;
    default:  // the frames say it all
      return true;
  }
  if (!ok) {
    out = {};
    return false;
  }
  if (t.size != 0) {
    out.private_data = t.payload;
    out.private_size = t.size;
  }
  return true;
}

bool read_ac3_frame_header(std::uint32_t fourcc, const std::uint8_t* frame, std::uint32_t size,
                           std::uint32_t& rate, std::uint32_t& channels) {
  // acmod's channels, without the low-frequency one lfeon adds.
  constexpr std::uint32_t acmod_channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  bit_reader b{frame, size};
  std::uint32_t sync, fscod, acmod, lfeon, bsid;
  if (!b.take(16, sync) || sync != 0x0B77) return false;
  if (fourcc == fourcc_ac3) {
    // crc1, fscod, frmsizecod, bsid, bsmod, acmod, the mix levels acmod has, lfeon.
    std::uint32_t skipped, level;
    if (!b.take(16, skipped) || !b.take(2, fscod) || !b.take(6, skipped) || !b.take(5, bsid) ||
        !b.take(3, skipped) || !b.take(3, acmod))
      return false;
    if (fscod == 3 || bsid > 10) return false;
    if ((acmod & 1) && acmod != 1 && !b.take(2, level)) return false;  // cmixlev
    if ((acmod & 4) && !b.take(2, level)) return false;                // surmixlev
    if (acmod == 2 && !b.take(2, level)) return false;                 // dsurmod
    if (!b.take(1, lfeon)) return false;
    constexpr std::uint32_t rates[3] = {48000, 44100, 32000};
    rate = rates[fscod];
  } else if (fourcc == fourcc_eac3) {
    // strmtyp, substreamid, frmsiz, fscod, fscod2 or numblkscod, acmod, lfeon, bsid.
    std::uint32_t skipped, fscod2;
    if (!b.take(16, skipped) || !b.take(2, fscod) || !b.take(2, fscod2) || !b.take(3, acmod) ||
        !b.take(1, lfeon) || !b.take(5, bsid))
      return false;
    if (bsid <= 10 || bsid > 16 || (fscod == 3 && fscod2 == 3)) return false;
    constexpr std::uint32_t rates[3] = {48000, 44100, 32000}, halved[3] = {24000, 22050, 16000};
    rate = fscod == 3 ? halved[fscod2] : rates[fscod];
  } else {
    return false;
  }
  channels = acmod_channels[acmod] + lfeon;
  return true;
}

bool read_multichannel_config(const ex_audio_track& t, std::uint32_t& channels) {
  if (t.packet_type != ex_multichannel_config) return false;
  byte_cursor c{t.payload, t.payload + t.size};
  std::uint8_t order, count;
  if (!c.u8(order) || !c.u8(count) || count == 0) return false;
  // 0 unspecified (nothing follows), 1 native (a 32-bit mask), 2 custom (a byte per channel).
  if ((order == 1 && !c.skip(4)) || (order == 2 && !c.skip(count)) || order > 2) return false;
  channels = count;
  return true;
}

const char* ex_codec_name(std::uint32_t fourcc) {
  switch (fourcc) {
    case fourcc_opus:
      return "Opus";
    case fourcc_flac:
      return "FLAC";
    case fourcc_ac3:
      return "AC3";
    case fourcc_eac3:
      return "E-AC3";
    case fourcc_mp3:
      return "MP3";
    case fourcc_aac:
      return "AAC";
    default:
      return nullptr;
  }
}

}  // namespace ostrandel
