#include "demux/ex_audio.h"

#include <cstring>

#include "demux/byte_cursor.h"

namespace ostrandel {
namespace {

enum multitrack_type : std::uint8_t { one_track = 0, many_tracks = 1, many_codecs = 2 };

// Passes over ModEx modifiers: [size UI8 + 1, or UI16 + 1 after 256] [data] [modifier | next
// type], while the next type is ModEx again. Every turn takes at least two bytes, so the loop
// ends with the data. The modifiers themselves (a timestamp offset in nanoseconds) are not used.
bool skip_mod_ex(byte_cursor& c, std::uint8_t& packet_type) {
  while (packet_type == ex_mod_ex) {
    std::uint8_t small;
    if (!c.u8(small)) return false;
    std::uint32_t size = small + 1u;
    if (size == 256) {
      if (!c.be16(size)) return false;
      size += 1;
    }
    std::uint8_t next;
    if (!c.skip(size) || !c.u8(next)) return false;
    packet_type = next & 15;
  }
  return true;
}

bool known_packet_type(std::uint8_t t) {
  return t == ex_sequence_start || t == ex_coded_frames || t == ex_multichannel_config;
}

bool take_fourcc(byte_cursor& c, std::uint32_t& fourcc) {
  return c.be32(fourcc);
}

}  // namespace

bool read_ex_audio_track(const std::uint8_t* data, std::uint32_t size, ex_audio_track& out) {
  byte_cursor c{data, data + size};
  std::uint8_t first;
  if (!c.u8(first) || (first >> 4) != sound_code_ex_header) return false;
  std::uint8_t packet_type = first & 15;
  if (!skip_mod_ex(c, packet_type)) return false;

  if (packet_type != ex_multitrack) {
    if (!known_packet_type(packet_type) || !take_fourcc(c, out.fourcc)) return false;
    out.track_id = 0;
    out.packet_type = packet_type;
    out.payload = c.p;
    out.size = static_cast<std::uint32_t>(c.left());
    return true;
  }

  std::uint8_t layout;
  if (!c.u8(layout)) return false;
  const std::uint8_t type = layout >> 4;
  packet_type = layout & 15;
  if (!known_packet_type(packet_type)) return false;

  std::uint32_t fourcc = 0;
  if (type == one_track) {
    std::uint8_t id;
    if (!take_fourcc(c, fourcc) || !c.u8(id)) return false;
    out = {fourcc, id, packet_type, c.p, static_cast<std::uint32_t>(c.left())};
    return true;
  }
  if (type != many_tracks && type != many_codecs) return false;
  if (type == many_tracks && !take_fourcc(c, fourcc)) return false;
  bool found = false;
  while (c.left() != 0) {
    if (type == many_codecs && !take_fourcc(c, fourcc)) return false;
    std::uint8_t id;
    std::uint32_t track_size;
    const std::uint8_t* b;
    if (!c.u8(id) || !c.take(3, b)) return false;
    track_size = read_be24(b);
    const std::uint8_t* payload;
    if (!c.take(track_size, payload)) return false;
    if (!found || id == 0) {
      if (!found || out.track_id != 0) out = {fourcc, id, packet_type, payload, track_size};
      found = true;
    }
  }
  return found;
}

ex_audio_config describe_sequence_start(const ex_audio_track& t) {
  ex_audio_config config;
  if (t.packet_type != ex_sequence_start) return config;
  byte_cursor c{t.payload, t.payload + t.size};
  const std::uint8_t* b;
  switch (t.fourcc) {
    case fourcc_aac: {
      if (!c.take(2, b)) return config;
      const aac_setup setup = aac_setup_from(parse_aac_config(b[0], b[1]), {0, 0});
      config.rate = setup.rate;
      config.channels = setup.channels;
      return config;
    }
    case fourcc_opus:
      config.rate = 48000;  // Opus always decodes at 48 kHz
      if (c.take(10, b) && std::memcmp(b, "OpusHead", 8) == 0) config.channels = b[9];
      return config;
    case fourcc_flac: {
      if (c.left() >= 4 && std::memcmp(c.p, "fLaC", 4) == 0) c.skip(4);
      // STREAMINFO (34 bytes), perhaps behind its 4-byte metadata block header.
      if (c.left() >= 38 && (c.p[0] & 0x7F) == 0 && read_be24(c.p + 1) == 34) c.skip(4);
      if (!c.take(34, b)) return config;
      config.rate = std::uint32_t{b[10]} << 12 | std::uint32_t{b[11]} << 4 | b[12] >> 4;
      config.channels = ((b[12] >> 1) & 7u) + 1;
      config.bits_per_sample = ((b[12] & 1u) << 4 | b[13] >> 4) + 1;
      return config;
    }
    default:
      return config;
  }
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
