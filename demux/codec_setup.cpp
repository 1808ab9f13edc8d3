/*
 * Builds the description a decoder is set up from, either out of a legacy tag's first bytes or out
 * of an Enhanced FLV track's parsed configuration, and decides whether two descriptions play
 * alike. Both builders start from a default codec_setup and fill in what their source tells. A
 * nonzero fourcc marks the Enhanced FLV kind, and must_play and same_as branch on it. Each setup
 * owns a copy of its configuration bytes, so copying one can fail for lack of memory.
 */
#include "demux/codec_setup.h"

#include <cstring>
#include <new>

namespace ostrandel {

// The old block goes before the new one is filled, so `data` must not point into the bytes held
// here.
void codec_config::assign(const std::uint8_t* data, std::uint32_t size) {
  bytes_.reset();
  size_ = 0;
  if (size == 0) return;
  auto* block = static_cast<std::uint8_t*>(heap::allocate(size));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, data, size);
  bytes_.reset(block);
  size_ = size;
}

bool codec_config::operator==(const codec_config& o) const noexcept {
  // Two empty configurations are equal without memcmp seeing their null pointers.
  return size_ == o.size_ && (size_ == 0 || std::memcmp(bytes_.get(), o.bytes_.get(), size_) == 0);
}

bool codec_setup::must_play() const noexcept {
  return !ex_header() && (family == codec_family::pcm || family == codec_family::mp3 ||
                          family == codec_family::aac);
}

bool codec_setup::same_as(const codec_setup& o) const noexcept {
  if (played != o.played || family != o.family || fourcc != o.fourcc) return false;
  // Rate, channels and pre-skip are left out here because they were read from these same bytes.
  if (ex_header()) return config == o.config;
  // Every MP3 frame header says its own rate and channels: one setup plays any of them.
  if (family == codec_family::mp3) return true;
  // A Speex header (or the frame count of packets without one) is a setup of its own.
  return aac_object_type == o.aac_object_type && codec_rate == o.codec_rate &&
         header_rate == o.header_rate && codec_channels == o.codec_channels &&
         bits_per_sample == o.bits_per_sample && config == o.config;
}

void codec_setup::copy_from(const codec_setup& o) {
  // First, as the one step that can throw: the plain fields then still hold their old values,
  // though the configuration is empty.
  config.assign(o.config.data(), o.config.size());
  played = o.played;
  family = o.family;
  fourcc = o.fourcc;
  aac_object_type = o.aac_object_type;
  codec_rate = o.codec_rate;
  header_rate = o.header_rate;
  codec_channels = o.codec_channels;
  bits_per_sample = o.bits_per_sample;
  pre_skip = o.pre_skip;
}

codec_setup legacy_codec_setup(const std::uint8_t* b, std::uint32_t n) {
  const audio_header header = parse_audio_header(b[0]);
  const stream_format format = classify_sound_format(header);
  codec_setup s;
  s.played = format.played;
  s.family = format.family;
  s.codec_rate = header.rate;
  s.header_rate = header.rate;
  s.codec_channels = header.channels;
  s.bits_per_sample = header.bits_per_sample;
  switch (format.family) {
    case codec_family::mp3:
      // The rate bits cannot say 48, 32, 24 kHz and the like, so writers store 44.1 kHz: the
      // MPEG frame header knows better.
      if (header.sound_format == sound_code_mp3 && n >= 4) {
        // b[0] is FLV's own byte, so the frame header starts at b[1]; an invalid one leaves
        // SoundRate's value.
        const mpeg_audio_header mpeg = parse_mpeg_audio_header({b[1], b[2], b[3]});
        if (mpeg.valid) s.codec_rate = mpeg.rate;
      }
      break;
    case codec_family::aac:
      if (n >= 4 && b[1] == aac_packet_sequence_header) {
        // For example, 0x12 0x10 holds object type 2, rate index 4 (44100 Hz) and 2 channels.
        const aac_config config = parse_aac_config(b[2], b[3]);
        const aac_setup from = aac_setup_from(config, {s.codec_rate, s.codec_channels});
        s.codec_rate = from.rate;
        s.codec_channels = from.channels;
        s.aac_object_type = config.object_type;
      }
      break;
    case codec_family::pcm:
    case codec_family::adpcm:
      break;
    default:  // the rate and channels the format fixes: Nellymoser's two, G.711's, Speex's
      s.codec_rate = static_cast<std::uint32_t>(format.sample_rate);
      s.codec_channels = static_cast<std::uint32_t>(format.channels);
      break;
  }
  return s;
}

codec_setup ex_codec_setup(std::uint32_t fourcc, const ex_audio_config& config) {
  codec_setup s;
  s.fourcc = fourcc;
  s.played = true;
  switch (fourcc) {
    case fourcc_aac:
      s.family = codec_family::aac;
      break;
    case fourcc_mp3:
      s.family = codec_family::mp3;
      break;
    case fourcc_opus:
      s.family = codec_family::opus;
      break;
    case fourcc_flac:
      s.family = codec_family::flac;
      break;
    case fourcc_ac3:
      s.family = codec_family::ac3;
      break;
    case fourcc_eac3:
      s.family = codec_family::eac3;
      break;
    default:  // a codec that is not played
      // The family stays at its pcm default, but the fourcc keeps must_play false.
      s.played = false;
      break;
  }
  s.codec_rate = config.rate;
  s.codec_channels = config.channels;
  s.bits_per_sample = static_cast<std::int32_t>(config.bits_per_sample);
  s.pre_skip = config.pre_skip;
  // Copied, since private_data points into the tag's payload.
  s.config.assign(config.private_data, config.private_size);
  return s;
}

// MP3, AC-3 and E-AC-3 frames state their rate and channels themselves.
bool ex_configuration_needed(std::uint32_t fourcc) {
  return fourcc == fourcc_aac || fourcc == fourcc_flac;
}

}  // namespace ostrandel
