#pragma once

#include <cstdint>

#include "demux/codec_setup.h"
#include "demux/ex_audio.h"
#include "demux/flv_format.h"

namespace ostrandel {

// An Enhanced FLV track the opening met beside the one it chose.
struct ex_track_name {
  std::uint8_t id = 0;
  std::uint32_t fourcc = 0;
};
inline constexpr std::uint32_t listed_tracks_max = 8;

// What the opening found the stream to be. Produced once, when the stream settles, and not
// rewritten afterwards.
struct stream_description {
  std::int32_t sound_format = 0;  // normalised (flv_format.h), or sound_format_ex_header
  std::int32_t sample_rate = 0;   // Hz, as track information shows it
  std::int32_t bits_per_sample = 0;
  std::int32_t channels = 0;
  // The first audio tag's timestamp, as written, of the track that plays: where its time line
  // starts.
  std::uint32_t first_audio_ms = 0;
  // Time zero: the stream time of the first tag whose payload is played (a frame, not a
  // sequence header, an empty tag or another track's tag), where the whole decode's first
  // sample lies. Seeks and lengths count from it.
  std::uint32_t time_zero_ms = 0;
  // How far the tags after time zero's stand before their frames' place in the whole decode,
  // which plays every frame end to end: a writer that times its packets with the encoder's
  // lookahead left out and the first one at the start (GStreamer's Speex: 9 ms). Seeks and
  // lengths add it to those tags' times.
  std::uint32_t tags_early_ms = 0;
  // Where the record of the tag that settled the stream starts.
  std::uint64_t settled_at = 0;
  // The FourCC of a stream settled on an ExHeader (Enhanced FLV) track; 0 otherwise.
  std::uint32_t ex_fourcc = 0;
  // The track's "codec" name, or null for formats that have none here.
  const char* codec = nullptr;

  // How the codec is set up at the start, for the formats that are played.
  codec_setup setup;

  // Enhanced FLV: the track played (0, else the lowest id met), and the other tracks met.
  std::uint8_t ex_track_id = 0;
  ex_track_name other_tracks[listed_tracks_max];
  std::uint32_t other_track_count = 0;

  bool is_pcm() const noexcept { return sound_format == sound_format_pcm; }
  bool is_aac() const noexcept { return sound_format == sound_format_aac; }
  bool is_ex_header() const noexcept { return sound_format == sound_format_ex_header; }

  // What the stream's audio tags' own durations are worked out from.
  frame_timing timing() const noexcept {
    // G.711 codes every sample in a byte, whatever the SoundSize bit says.
    const bool g711 = sound_format == sound_format_alaw || sound_format == sound_format_mulaw;
    const std::int32_t frame_bytes = g711 ? channels : channels * (bits_per_sample / 8);
    return {sound_format, frame_bytes > 0 ? static_cast<std::uint32_t>(frame_bytes) : 0,
            sample_rate > 0 ? static_cast<std::uint32_t>(sample_rate) : 0, setup.codec_rate};
  }
};

}  // namespace ostrandel
