#pragma once

// Enhanced FLV audio tags (SoundFormat 9, "ExHeader"): a FourCC names the codec, the low bits
// of the first byte are a packet type, and one tag may carry several tracks. Pure functions over
// a tag's data; every field is checked against the data's end.

#include <cstdint>

#include "demux/byte_cursor.h"

namespace ostrandel {

inline constexpr std::uint8_t sound_code_ex_header = 9;
inline constexpr std::int32_t sound_format_ex_header = sound_code_ex_header;

enum ex_packet_type : std::uint8_t {
  ex_sequence_start = 0,
  ex_coded_frames = 1,
  ex_sequence_end = 2,
  ex_multichannel_config = 4,
  ex_multitrack = 5,
  ex_mod_ex = 7,
};

constexpr std::uint32_t make_fourcc(const char (&s)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(s[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(s[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(s[2])} << 8 | static_cast<std::uint8_t>(s[3]);
}

inline constexpr std::uint32_t fourcc_aac = make_fourcc("mp4a");
inline constexpr std::uint32_t fourcc_mp3 = make_fourcc(".mp3");
inline constexpr std::uint32_t fourcc_opus = make_fourcc("Opus");
inline constexpr std::uint32_t fourcc_flac = make_fourcc("fLaC");
inline constexpr std::uint32_t fourcc_ac3 = make_fourcc("ac-3");
inline constexpr std::uint32_t fourcc_eac3 = make_fourcc("ec-3");

// One track of an ExHeader tag.
struct ex_audio_track {
  std::uint32_t fourcc = 0;
  std::uint8_t track_id = 0;
  std::uint8_t packet_type = 0;  // after any ModEx and the multitrack byte
  const std::uint8_t* payload = nullptr;
  std::uint32_t size = 0;
  // ModEx's timestamp offset, which the tag's timestamp does not include; the last one given.
  std::uint32_t timestamp_offset_ns = 0;
};

// The tracks of one ExHeader tag, in the order the tag holds them. The whole tag is checked
// when it is made: a tag to pass over (reserved packet types, SequenceEnd, a ModEx or
// multitrack layout that does not fit the data, a truncated FourCC, a track size past the tag's
// end) is not valid and yields no track.
class ex_audio_tracks {
 public:
  ex_audio_tracks(const std::uint8_t* data, std::uint32_t size);

  bool valid() const noexcept { return valid_; }
  // The next track; false after the last.
  bool next(ex_audio_track& out);

 private:
  bool start();
  bool step(ex_audio_track& out);

  const std::uint8_t* data_;
  std::uint32_t size_;
  byte_cursor c_{nullptr, nullptr};
  std::uint8_t layout_ = 0;  // multitrack type, or 0xFF for a tag of one track
  std::uint8_t packet_type_ = 0;
  std::uint32_t fourcc_ = 0;
  std::uint32_t offset_ns_ = 0;
  bool single_done_ = false;
  bool valid_ = false;
};

// The tag's default track: track 0 where the tag holds it, else its first. False for a tag to
// pass over.
bool read_ex_audio_track(const std::uint8_t* data, std::uint32_t size, ex_audio_track& out);

// The tag's track `track_id`; false when the tag does not hold it or is one to pass over.
bool find_ex_audio_track(const std::uint8_t* data, std::uint32_t size, std::uint8_t track_id,
                         ex_audio_track& out);

// What a SequenceStart sets the codec up with; 0 where it says nothing.
struct ex_audio_config {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits_per_sample = 0;
  std::uint32_t pre_skip = 0;  // Opus: samples per channel at the start that are not audio
  // The codec's private data, a view into the payload: the AudioSpecificConfig, the OpusHead,
  // the FLAC configuration as written ("fLaC", block header and all); empty for the others.
  const std::uint8_t* private_data = nullptr;
  std::uint32_t private_size = 0;
};

// From an AAC AudioSpecificConfig, an OpusHead (Opus plays at 48 kHz whatever its input rate;
// an empty one means stereo) or a FLAC STREAMINFO, with or without "fLaC" and its block header.
// AC-3, E-AC-3 and MP3 frames describe themselves, so nothing is taken from theirs. False for
// a SequenceStart that is truncated or inconsistent: an AudioSpecificConfig cut short or with
// a reserved rate, an OpusHead with no channels or a channel mapping no one can play, a
// STREAMINFO of the wrong length or with impossible values; also for a track that is not a
// SequenceStart.
bool read_sequence_start(const ex_audio_track& track, ex_audio_config& out);

// The rate and channel count an AC-3 or E-AC-3 frame's header gives (an E-AC-3 frame's own
// substream only); false when `frame` does not start with a frame header of the kind.
bool read_ac3_frame_header(std::uint32_t fourcc, const std::uint8_t* frame, std::uint32_t size,
                           std::uint32_t& rate, std::uint32_t& channels);

// A MultichannelConfig's channel count; false when the layout does not fit or says none.
bool read_multichannel_config(const ex_audio_track& track, std::uint32_t& channels);

// The track's "codec" for the FourCCs named here, or null.
const char* ex_codec_name(std::uint32_t fourcc);

}  // namespace ostrandel
