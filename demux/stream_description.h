#pragma once

#include <cstdint>

#include "demux/ex_audio.h"
#include "demux/flv_format.h"

namespace ostrandel {

// What the opening found the stream to be. Produced once, when the stream settles, and not
// rewritten afterwards.
struct stream_description {
  std::int32_t sound_format = 0;  // normalised (flv_format.h), or sound_format_ex_header
  std::int32_t sample_rate = 0;   // Hz, as track information shows it
  std::int32_t bits_per_sample = 0;
  std::int32_t channels = 0;
  // The first audio tag's timestamp, as written, of the track that plays: the stream's time
  // zero, for recordings that start late.
  std::uint32_t first_audio_ms = 0;
  // The FourCC of a stream settled on an ExHeader (Enhanced FLV) track; 0 otherwise.
  std::uint32_t ex_fourcc = 0;
  // The track's "codec" name, or null for formats that have none here.
  const char* codec = nullptr;

  // How the codec is set up for decoding, for the formats a decoder is looked up for.
  bool played = false;
  codec_family family = codec_family::pcm;
  std::uint32_t aac_object_type = 0;
  std::uint32_t codec_rate = 0;      // the rate frames are counted in: AudioSpecificConfig's,
                                     // the MPEG frame header's, else SoundRate's
  std::uint32_t header_rate = 0;     // always SoundRate's
  std::uint32_t codec_channels = 0;  // AudioSpecificConfig's where it gives them

  bool is_pcm() const noexcept { return sound_format == sound_format_pcm; }
  bool is_aac() const noexcept { return sound_format == sound_format_aac; }
  // An Enhanced FLV (ExHeader) track: named and described only.
  bool is_ex_header() const noexcept { return sound_format == sound_format_ex_header; }

  // What the stream's audio tags' own durations are worked out from.
  frame_timing timing() const noexcept {
    const std::int32_t frame_bytes = channels * (bits_per_sample / 8);
    return {sound_format, frame_bytes > 0 ? static_cast<std::uint32_t>(frame_bytes) : 0,
            sample_rate > 0 ? static_cast<std::uint32_t>(sample_rate) : 0, codec_rate};
  }
};

}  // namespace ostrandel
