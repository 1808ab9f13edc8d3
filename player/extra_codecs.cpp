#include "player/extra_codecs.h"

#include <array>
#include <cstring>

#include "host/exceptions.h"
#include "player/aac_config.h"
#include "player/codec_ids.h"
#include "player/flac_streaminfo.h"
#include "player/opus_head.h"

namespace ostrandel {
namespace {

// Opus always decodes at 48 kHz, whatever input rate its header names.
constexpr std::uint32_t opus_rate = 48000;

struct private_bytes {
  const std::uint8_t* data;
  std::size_t size;
};

private_bytes private_of(const decoder_setup& s) {
  if (s.private_size > 0 && !s.private_data) throw exception_io_data();
  return {s.private_data, s.private_size};
}

extra_decoder_config for_codec(ostrandel_lavc_codec codec) {
  extra_decoder_config c;
  c.codec = codec;
  return c;
}

// FLV's legacy formats say their rate and channels in the tag header (or fix them), never in
// the packets: the record's values go to libavcodec as they are.
extra_decoder_config legacy(ostrandel_lavc_codec codec, const decoder_setup& s,
                            std::uint32_t channels) {
  if (s.sample_rate == 0 || channels == 0 || channels > 2) throw exception_io_data();
  extra_decoder_config c = for_codec(codec);
  c.context_rate = c.rate = s.sample_rate;
  c.context_channels = c.channels = channels;
  return c;
}

extra_decoder_config adpcm(const decoder_setup& s) {
  return legacy(ostrandel_lavc_adpcm_swf, s, s.channels);
}
// Nellymoser is mono whatever the tag's channel bit says; so is libavcodec's decoder.
extra_decoder_config nellymoser(const decoder_setup& s) {
  if (s.channels == 0 || s.channels > 2) throw exception_io_data();
  return legacy(ostrandel_lavc_nellymoser, s, 1);
}
extra_decoder_config alaw(const decoder_setup& s) {
  return legacy(ostrandel_lavc_alaw, s, s.channels);
}
extra_decoder_config mulaw(const decoder_setup& s) {
  return legacy(ostrandel_lavc_mulaw, s, s.channels);
}
// A Speex header in the private data (as Speex's Ogg mapping has it: "Speex   ", then little-
// endian fields) is the decoder's setup: its rate, mode and frames a packet, so that packets of
// several frames are decoded whole. Without one, the record's rate and channels.
constexpr std::size_t speex_header_size = 80;
constexpr std::size_t speex_rate_at = 36, speex_channels_at = 48;

std::uint32_t speex_field(const std::uint8_t* header, std::size_t at) {
  return std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 |
         std::uint32_t{header[at + 2]} << 16 | std::uint32_t{header[at + 3]} << 24;
}

extra_decoder_config speex(const decoder_setup& s) {
  const private_bytes p = private_of(s);
  if (p.size == 0) return legacy(ostrandel_lavc_speex, s, s.channels);
  if (p.size < speex_header_size || std::memcmp(p.data, "Speex   ", 8) != 0)
    throw exception_io_data();
  extra_decoder_config c = for_codec(ostrandel_lavc_speex);
  c.extradata.assign(p.data, p.data + p.size);
  c.context_rate = c.rate = speex_field(p.data, speex_rate_at);
  c.context_channels = c.channels = speex_field(p.data, speex_channels_at);
  if (c.rate == 0 || c.channels == 0 || c.channels > 2) throw exception_io_data();
  return c;
}

// The decoder gives the pre-skip samples too: dropping them is the component's part, as the
// header it sent says how many.
extra_decoder_config opus(const decoder_setup& s) {
  const private_bytes p = private_of(s);
  extra_decoder_config c = for_codec(ostrandel_lavc_opus);
  if (p.size == 0) {
    c.extradata = default_opus_head();
  } else {
    c.extradata.assign(p.data, p.data + p.size);
  }
  const auto channels = opus_head_channels(c.extradata.data(), c.extradata.size());
  if (!channels) throw exception_io_data();
  c.rate = opus_rate;
  c.channels = *channels;
  return c;
}

extra_decoder_config flac(const decoder_setup& s) {
  const private_bytes p = private_of(s);
  auto info = read_flac_streaminfo(p.data, p.size);
  if (!info) throw exception_io_data();
  extra_decoder_config c = for_codec(ostrandel_lavc_flac);
  c.extradata = std::move(info->block);
  c.rate = info->sample_rate;
  c.channels = info->channels;
  return c;
}

// Every frame header says its own rate and channels: nothing to configure, nothing to add to
// the component's fields.
extra_decoder_config ac3(const decoder_setup&) {
  return for_codec(ostrandel_lavc_ac3);
}
extra_decoder_config eac3(const decoder_setup&) {
  return for_codec(ostrandel_lavc_eac3);
}
extra_decoder_config mp3(const decoder_setup&) {
  return for_codec(ostrandel_lavc_mp3);
}

// Shown as the legacy AAC entry shows it: the profile, and the record's rate and channels
// until a primed frame says better.
extra_decoder_config aac(const decoder_setup& s) {
  const private_bytes p = private_of(s);
  const auto type = config_object_type(p.data, p.size);
  if (!type) throw exception_io_data();
  extra_decoder_config c = for_codec(ostrandel_lavc_aac);
  c.extradata.assign(p.data, p.data + p.size);
  c.rate = s.sample_rate;
  c.channels = s.channels;
  const bool named = (*type >= 1 && *type <= 5) || *type == 29;
  c.profile = named ? aac_profile_name(*type) : nullptr;
  return c;
}

constexpr std::array<extra_codec, 11> codecs = {{
    {codec_ids::adpcm, "ADPCM", adpcm},
    {codec_ids::nellymoser, "Nellymoser", nellymoser},
    {codec_ids::alaw, "G.711 A-law", alaw},
    {codec_ids::mulaw, "G.711 mu-law", mulaw},
    {codec_ids::speex, "Speex", speex},
    {codec_ids::opus, "Opus", opus},
    {codec_ids::flac, "FLAC", flac},
    {codec_ids::ac3, "AC3", ac3},
    {codec_ids::eac3, "E-AC3", eac3},
    {codec_ids::aac_track, "AAC", aac},
    {codec_ids::mp3_track, "MP3", mp3},
}};

}  // namespace

std::span<const extra_codec> extra_codecs() {
  return codecs;
}

}  // namespace ostrandel
