/*
 * Decodes FLV's file, tag and audio headers from bytes the caller has already read, and works out
 * what they mean for playback. An audio tag's first byte is split into fields, which are then
 * mapped to a normalised format, with the rate and channels corrected where the format fixes them.
 * AAC configuration bytes and MPEG frame headers refine those values further, and the duration
 * calculation reuses the MPEG parser. No state is kept between calls, so callers must supply
 * enough bytes and check the validity flags.
 */
#include "demux/flv_format.h"

namespace ostrandel {
namespace {

// The MPEG-4 Audio samplingFrequencyIndex table, indexes 0 to 12.
constexpr std::uint32_t mpeg4_sampling_frequencies[13] = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

}  // namespace

flv_file_header parse_file_header(const std::uint8_t (&h)[flv_header_size]) {
  flv_file_header header;
  // h[5] is the top byte of the big-endian DataOffset. Each early return leaves the header invalid
  // with offset 0.
  if (h[0] != 'F' || h[1] != 'L' || h[2] != 'V' || h[3] > flv_max_version || h[5] != 0)
    return header;
  const std::uint32_t data_offset = read_be32(h + 5);
  if (data_offset < flv_header_size) return header;
  header.valid = true;
  header.data_offset = data_offset;
  return header;
}

flv_tag_header parse_tag_header_proper(const std::uint8_t* h) {
  flv_tag_header tag;
  tag.tag_type = h[0];
  tag.data_size = read_be24(h + 1);
  // The extension byte comes after the low 24 bits but is the most significant: 00 00 01 followed
  // by 01 gives 0x01000001, or 16777217 ms.
  tag.timestamp = std::uint32_t{h[7]} << 24 | read_be24(h + 4);
  return tag;
}

flv_tag_header parse_tag_record_header(const std::uint8_t (&h)[tag_header_size]) {
  return parse_tag_header_proper(h + previous_tag_size_size);
}

audio_header parse_audio_header(std::uint8_t b) {
  audio_header a;
  // For example, 0xAF splits into format 10, rate code 3 (44100 Hz), 16 bits and two channels.
  a.sound_format = static_cast<std::uint8_t>(b >> 4);
  a.rate = sound_rate_hz((b >> 2) & 3u);
  a.bits_per_sample = (b & 2) ? 16 : 8;
  a.channels = (b & 1) ? 2 : 1;
  return a;
}

stream_format classify_sound_format(const audio_header& a) {
  stream_format f;
  // The header's own values are the starting point; the cases below override only what their
  // format fixes.
  f.sound_format = a.sound_format;
  f.sample_rate = static_cast<std::int32_t>(a.rate);
  f.channels = static_cast<std::int32_t>(a.channels);
  switch (a.sound_format) {
    case sound_code_pcm_platform:
    case sound_code_pcm_little_endian:
      f.sound_format = sound_format_pcm;
      f.played = true;
      f.family = codec_family::pcm;
      break;
    case sound_code_mp3_8k:  // the setup record keeps the header's rate
      f.sample_rate = 8000;
      [[fallthrough]];
    case sound_code_mp3:
      f.sound_format = sound_format_mp3;
      f.played = true;
      f.family = codec_family::mp3;
      break;
    case sound_code_adpcm:
      f.played = true;
      f.family = codec_family::adpcm;
      break;
    case sound_code_nellymoser_16k:
    case sound_code_nellymoser_8k:
    case sound_code_nellymoser:
      f.sound_format = sound_format_nellymoser;
      // Tests the raw code in a, because f.sound_format has just been normalised. Code 6 keeps the
      // header's rate.
      if (a.sound_format == sound_code_nellymoser_16k) f.sample_rate = 16000;
      if (a.sound_format == sound_code_nellymoser_8k) f.sample_rate = 8000;
      f.played = true;
      f.family = codec_family::nellymoser;
      break;
    case sound_code_alaw:
    case sound_code_mulaw:  // G.711 is 8 kHz, whatever the rate bits say
      f.sample_rate = 8000;
      f.played = true;
      f.family = a.sound_format == sound_code_alaw ? codec_family::alaw : codec_family::mulaw;
      break;
    case sound_code_speex:  // always 16 kHz mono, whatever writers put in the rate bits
      f.sample_rate = 16000;
      f.channels = 1;
      f.played = true;
      f.family = codec_family::speex;
      break;
    case sound_code_aac:
      f.played = true;
      f.family = codec_family::aac;
      break;
    // The family keeps its pcm default here, so it means something only when played is true.
    default:  // unknown formats and ExHeader tags, opened for information only
      break;
  }
  return f;
}

const char* codec_name(std::int32_t sound_format) {
  switch (sound_format) {
    case sound_format_adpcm:
      return "ADPCM";
    case sound_format_mp3:
      return "MP3";
    case sound_format_pcm:
      return "PCM";
    case sound_format_nellymoser:
      return "Nellymoser";
    case sound_format_aac:
      return "AAC";
    case sound_format_speex:
      return "Speex";
    default:
      return nullptr;
  }
}

aac_config parse_aac_config(std::uint8_t b0, std::uint8_t b1) {
  aac_config c;
  c.object_type = b0 >> 3u;
  // The index straddles both bytes: 0x12 0x10 gives object type 2, index 4 (44100 Hz) and channel
  // configuration 2.
  c.frequency_index = ((b0 & 7u) << 1) | (b1 >> 7u);
  c.channel_config = (b1 >> 3u) & 15u;
  return c;
}

aac_setup aac_setup_from(const aac_config& c, aac_setup setup) {
  // An escape inserts extra bits, so later fields are not where parse_aac_config took them from.
  if (c.object_type == 31 || c.frequency_index == 15) return setup;  // escapes: nothing more
  // Reserved indexes 13 and 14 keep the passed-in rate and never reach the table.
  if (c.frequency_index <= 12) setup.rate = mpeg4_sampling_frequencies[c.frequency_index];
  // Configuration 7 means eight channels; 0 and values above 7 keep the passed-in count.
  if (c.channel_config >= 1 && c.channel_config <= 7)
    setup.channels = c.channel_config == 7 ? 8 : c.channel_config;
  return setup;
}

bool starts_with_mpeg_sync(const std::uint8_t* tag_data, std::uint32_t size) {
  // Five bytes are the audio header byte plus a whole four-byte MPEG header.
  return size >= 5 && tag_data[1] == 0xFF && tag_data[2] >= 0xE0;
}

mpeg_audio_header parse_mpeg_audio_header(const std::uint8_t (&b)[3]) {
  // Version bits: 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1. Layer bits: 1 III, 2 II, 3 I.
  constexpr std::uint32_t rates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  mpeg_audio_header m;
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return m;
  const std::uint32_t version = (b[1] >> 3) & 3u, layer = (b[1] >> 1) & 3u;
  const std::uint32_t bitrate_index = b[2] >> 4, rate_index = (b[2] >> 2) & 3u;
  // Must come before the table lookup, which has only three columns. FF FB 90 passes as MPEG 1
  // layer III: 44100 Hz, 1152 samples.
  if (version == 1 || layer == 0 || bitrate_index == 15 || rate_index == 3) return m;
  m.valid = true;
  m.rate = rates[version][rate_index];
  if (layer == 3)
    m.samples_per_frame = 384;
  else if (layer == 2 || version == 3)
    m.samples_per_frame = 1152;
  else
    m.samples_per_frame = 576;  // layer III of MPEG 2 and 2.5
  return m;
}

double frame_duration_ms(const frame_timing& t, const std::uint8_t* data, std::uint32_t have,
                         std::uint32_t data_size) {
  std::uint64_t samples = 0, rate = 0;
  switch (t.sound_format) {
    case sound_format_mp3: {
      if (have < 4) return 0;
      const mpeg_audio_header m = parse_mpeg_audio_header({data[1], data[2], data[3]});
      if (!m.valid) return 0;
      samples = m.samples_per_frame;
      rate = m.rate;
      break;
    }
    case sound_format_aac:
      if (have < 2 || data_size <= aac_header_bytes || data[1] == aac_packet_sequence_header)
        return 0;
      samples = aac_frame_samples;
      rate = t.aac_rate;
      break;
    case sound_format_pcm:
    case sound_format_alaw:
    case sound_format_mulaw:
      // Guards the division, and the subtraction below, which would wrap for an empty tag.
      if (t.pcm_frame_bytes == 0 || data_size == 0) return 0;
      // Leaves out the audio header byte and drops a partial last frame: 4097 bytes at 4 per frame
      // give 1024 samples.
      samples = (data_size - 1) / t.pcm_frame_bytes;
      rate = t.pcm_rate;
      break;
    default:
      return 0;
  }
  // An unknown rate gives 0 rather than a division by zero; 1024 samples at 48000 Hz give about
  // 21.33 ms.
  return rate == 0 ? 0 : 1000.0 * static_cast<double>(samples) / static_cast<double>(rate);
}

}  // namespace ostrandel
