#pragma once

#include <cstdint>

#include "demux/ex_audio.h"
#include "demux/flv_format.h"
#include "demux/heap.h"

namespace ostrandel {

// The bytes a codec is set up with: an Enhanced FLV track's AudioSpecificConfig, OpusHead or
// FLAC configuration, a legacy Speex stream's header. Owned; empty for the other formats.
class codec_config {
 public:
  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::uint32_t size() const noexcept { return size_; }
  // Copies `size` bytes in place of what it held; raises std::bad_alloc when the heap refuses,
  // leaving it empty.
  void assign(const std::uint8_t* data, std::uint32_t size);
  bool operator==(const codec_config& other) const noexcept;

 private:
  heap_ptr<std::uint8_t> bytes_;
  std::uint32_t size_ = 0;
};

// How a stretch of the stream is to be played: what its codec is set up with.
struct codec_setup {
  bool played = false;  // the audio is played, not only named
  codec_family family = codec_family::pcm;
  std::uint32_t fourcc = 0;  // an Enhanced FLV track's; 0 for FLV's own formats
  std::uint32_t aac_object_type = 0;
  std::uint32_t codec_rate = 0;      // the rate frames are counted in: AudioSpecificConfig's,
                                     // the MPEG frame header's, else SoundRate's
  std::uint32_t header_rate = 0;     // always SoundRate's; 0 for Enhanced FLV
  std::uint32_t codec_channels = 0;  // AudioSpecificConfig's where it gives them
  std::int32_t bits_per_sample = 0;
  // Opus: samples per channel the codec puts out first that are not audio.
  std::uint32_t pre_skip = 0;
  codec_config config;

  bool ex_header() const noexcept { return fourcc != 0; }
  // FLV's PCM, MP3 and AAC must be played, or the opening fails; the others play where they
  // can, and are named otherwise.
  bool must_play() const noexcept;
  // Whether a codec set up for `other` plays this stretch alike: for Enhanced FLV the same
  // FourCC and configuration bytes (the frames say the rest), for FLV's MP3 the family, for
  // FLV's other formats every field and the configuration.
  bool same_as(const codec_setup& other) const noexcept;
  // Raises std::bad_alloc.
  void copy_from(const codec_setup& other);
};

// The setup an FLV audio tag's first `n` bytes (1 to 4) give: the header byte's format, rate,
// size and channels; an MP3 frame header's rate after it; an AAC sequence header's
// AudioSpecificConfig (for AAC raw frames the result says nothing beyond the family).
codec_setup legacy_codec_setup(const std::uint8_t* data, std::uint32_t n);

// The setup of an Enhanced FLV track of `fourcc` from its SequenceStart's configuration (empty
// when none came). Raises std::bad_alloc.
codec_setup ex_codec_setup(std::uint32_t fourcc, const ex_audio_config& config);

// AAC and FLAC tracks cannot be decoded before their SequenceStart; Opus without one is stereo.
bool ex_configuration_needed(std::uint32_t fourcc);

}  // namespace ostrandel
