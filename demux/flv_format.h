#pragma once

// FLV's byte layout: the numbers of the format and pure functions over its bytes. The readers
// read N bytes from the file and hand them here; nothing in this file touches a file.

#include <cstdint>

namespace ostrandel {

constexpr std::uint32_t read_be16(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 8 | bytes[1];
}

constexpr std::uint32_t read_be24(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[2];
}

constexpr std::uint32_t read_be32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The file header: "FLV", version, TypeFlags, DataOffset.
inline constexpr std::uint32_t flv_header_size = 9;
inline constexpr std::uint8_t flv_max_version = 4;

struct flv_file_header {
  bool valid = false;
  std::uint32_t data_offset = 0;  // where the first PreviousTagSize field lies
};

// Valid for "FLV", a version of 4 or less and a DataOffset of at least 9 below 2^24 (its first
// byte 0). TypeFlags are not looked at: audio is found by walking the tags.
flv_file_header parse_file_header(const std::uint8_t (&bytes)[flv_header_size]);

// Tag records: PreviousTagSize (4), TagType (1), DataSize (3), Timestamp (3),
// TimestampExtended (1), StreamID (3), then DataSize bytes of data.
inline constexpr std::uint8_t tag_type_audio = 8;
inline constexpr std::uint8_t tag_type_video = 9;
inline constexpr std::uint8_t tag_type_script = 18;
inline constexpr std::uint32_t tag_header_size = 15;

struct flv_tag_header {
  std::uint8_t tag_type = 0;
  std::uint32_t data_size = 0;  // 24 bits
  std::uint32_t timestamp = 0;  // milliseconds, TimestampExtended as the top byte
};

flv_tag_header parse_tag_record_header(const std::uint8_t (&bytes)[tag_header_size]);

// The 11 bytes of a tag header proper (TagType to StreamID), as they follow PreviousTagSize.
inline constexpr std::uint32_t tag_header_proper_size = 11;
inline constexpr std::uint32_t previous_tag_size_size = 4;

flv_tag_header parse_tag_header_proper(const std::uint8_t* bytes);

// Whether the 11 bytes at `h` can start a tag: TagType, less its filter bit, is audio, video
// or script data, and its two reserved bits are clear. `strict` also asks for the StreamID
// FLV always writes as 0, which the searches from the end use to tell tags from payload bytes.
// Inline: the searches ask it of every byte they pass.
inline bool plausible_tag_header(const std::uint8_t* h, bool strict) {
  constexpr std::uint8_t filter_bit = 0x20, reserved_bits = 0xC0;
  if (h[0] & reserved_bits) return false;
  const std::uint8_t type = h[0] & static_cast<std::uint8_t>(~filter_bit);
  if (type != tag_type_audio && type != tag_type_video && type != tag_type_script) return false;
  return !strict || (h[8] == 0 && h[9] == 0 && h[10] == 0);
}

// SoundFormat, the top four bits of an audio tag's first byte.
enum sound_code : std::uint8_t {
  sound_code_pcm_platform = 0,
  sound_code_adpcm = 1,
  sound_code_mp3 = 2,
  sound_code_pcm_little_endian = 3,
  sound_code_nellymoser_16k = 4,
  sound_code_nellymoser_8k = 5,
  sound_code_nellymoser = 6,
  sound_code_alaw = 7,
  sound_code_mulaw = 8,
  sound_code_aac = 10,
  sound_code_speex = 11,
  sound_code_mp3_8k = 14,
};

// The stream's format after the opening has normalised the SoundFormat: both PCM codes become
// one, MP3 at 8 kHz is MP3, the three Nellymoser codes are one. Other codes stay as they are.
inline constexpr std::int32_t sound_format_adpcm = sound_code_adpcm;
inline constexpr std::int32_t sound_format_mp3 = sound_code_mp3;
inline constexpr std::int32_t sound_format_pcm = sound_code_pcm_little_endian;
inline constexpr std::int32_t sound_format_nellymoser = sound_code_nellymoser;
inline constexpr std::int32_t sound_format_alaw = sound_code_alaw;
inline constexpr std::int32_t sound_format_mulaw = sound_code_mulaw;
inline constexpr std::int32_t sound_format_aac = sound_code_aac;
inline constexpr std::int32_t sound_format_speex = sound_code_speex;

// SoundRate's four rates: 5512, 11025, 22050 and 44100 Hz.
constexpr std::uint32_t sound_rate_hz(std::uint32_t sound_rate) {
  return (44100u << (sound_rate & 3)) >> 3;
}

// The first byte of an audio tag's data.
struct audio_header {
  std::uint8_t sound_format = 0;  // the SoundFormat code
  std::uint32_t rate = 0;         // Hz, from SoundRate
  std::int32_t bits_per_sample = 0;
  std::uint32_t channels = 0;
};

audio_header parse_audio_header(std::uint8_t byte);

// The codec families that are played: FLV's own, then those of Enhanced FLV tracks
// (whose AAC and MP3 are the first two again).
enum class codec_family {
  pcm,
  mp3,
  aac,
  adpcm,
  nellymoser,
  alaw,
  mulaw,
  speex,
  opus,
  flac,
  ac3,
  eac3,
};

// What a SoundFormat makes of the stream.
struct stream_format {
  std::int32_t sound_format = 0;  // normalised
  std::int32_t sample_rate = 0;   // Hz: SoundRate's, or the rate the format fixes
  std::int32_t channels = 0;      // SoundType's, or what the format fixes
  bool played = false;            // the audio is played, not only named
  codec_family family = codec_family::pcm;
};

stream_format classify_sound_format(const audio_header& header);

// The track's "codec" for a normalised format, or null for formats that have no name here.
const char* codec_name(std::int32_t sound_format);

// AAC tags: AACPacketType after the audio header byte, then for a sequence header the
// MPEG-4 AudioSpecificConfig.
inline constexpr std::uint32_t aac_header_bytes = 2;
inline constexpr std::uint8_t aac_packet_sequence_header = 0;

// The first 13 bits of an AudioSpecificConfig; nothing after them is read.
struct aac_config {
  std::uint32_t object_type = 0;      // 5 bits; 31 escapes
  std::uint32_t frequency_index = 0;  // 4 bits; 15 escapes
  std::uint32_t channel_config = 0;   // 4 bits
};

aac_config parse_aac_config(std::uint8_t byte0, std::uint8_t byte1);

// The rate and channel count the codec is set up with: the configuration's where it gives
// them, else the ones passed in (from the audio header byte).
struct aac_setup {
  std::uint32_t rate;
  std::uint32_t channels;
};

aac_setup aac_setup_from(const aac_config& config, aac_setup from_header);

// True when an MP3 tag's data (audio header byte included) starts with an MPEG frame sync.
bool starts_with_mpeg_sync(const std::uint8_t* tag_data, std::uint32_t size);

// The first three bytes of an MPEG audio frame header: sync, version, layer, bitrate and rate
// index. Not valid for a missing sync, a reserved version, layer, rate index or the bad
// bitrate index.
struct mpeg_audio_header {
  bool valid = false;
  std::uint32_t rate = 0;               // Hz
  std::uint32_t samples_per_frame = 0;  // per channel
};

mpeg_audio_header parse_mpeg_audio_header(const std::uint8_t (&bytes)[3]);

// The channel count an MPEG audio frame header's fourth byte gives: its channel mode.
constexpr std::uint32_t mpeg_audio_channels(std::uint8_t byte3) {
  return (byte3 >> 6) == 3 ? 1 : 2;
}

// Samples per channel in one AAC frame, the usual 1024 (960-sample frames are rare in FLV).
inline constexpr std::uint32_t aac_frame_samples = 1024;

// What an audio tag's own duration is worked out from, for the stream's format.
struct frame_timing {
  std::int32_t sound_format = 0;      // normalised
  std::uint32_t pcm_frame_bytes = 0;  // PCM and G.711: channels times bytes per sample
  std::uint32_t pcm_rate = 0;
  std::uint32_t aac_rate = 0;  // the configuration's
};

// Enough of an audio tag's data for its duration: the header byte and an MPEG frame header, or
// AACPacketType.
inline constexpr std::uint32_t duration_probe_bytes = 4;

// The duration in milliseconds of an audio tag of `data_size` bytes whose first `have` data
// bytes are `data`, where the format says it: MP3 from its frame header, AAC 1024 samples (a
// sequence header holds none), PCM and G.711 from their bytes. 0 otherwise.
double frame_duration_ms(const frame_timing& timing, const std::uint8_t* data, std::uint32_t have,
                         std::uint32_t data_size);

}  // namespace ostrandel
