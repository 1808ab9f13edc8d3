#pragma once

#include <cstdint>

#include "demux/codec_setup.h"
#include "host/abort.h"

namespace ostrandel {

// The stream's audio tags up to the one that holds a seek's target, newest first: k = 0 is the
// target's, k = 1 the tag right before it, k = count() the earliest the walk kept (the stream's
// first tag when the walk started there). Each shows the payload the packet reader hands the
// decoder (demux/audio_packet.h), or none, and its stream time.
class earlier_tags {
 public:
  virtual std::uint32_t count() const noexcept = 0;
  // The size of the k-th tag's payload; 0 where the packet reader hands nothing on. May read
  // the file.
  virtual std::uint32_t payload_size(std::uint32_t k, abort_callback& abort) = 0;
  // Reads up to `size` bytes from the start of the k-th tag's payload; returns the count read.
  virtual std::uint32_t read(std::uint32_t k, std::uint8_t* buffer, std::uint32_t size,
                             abort_callback& abort) = 0;
  // The k-th tag's payload's stream time in milliseconds. May read the file.
  virtual double time_ms(std::uint32_t k, abort_callback& abort) = 0;
  // Whether the k-th tag's payload reaches the decoder at all.
  bool fed(std::uint32_t k, abort_callback& abort) { return payload_size(k, abort) > 0; }

 protected:
  ~earlier_tags() = default;
};

// How long before the target's tag a codec set up as `setup` must be fed for the decoder to be
// in the state the whole decode has there; 0 for codecs that need none, and for MP3, whose need
// is in bytes (pre_roll.cpp).
double pre_roll_ms(const codec_setup& setup);

// How far a tag's stream time may lie from its payload's samples, as whole milliseconds round
// them: a tag a pre-roll back may stand this much nearer.
inline constexpr double pre_roll_rounding_ms = 2.0;

// How many of the tags before the target's the decoder must be fed first: back to the last one
// fed whose time lies pre_roll_ms(setup) before the target's, or less by pre_roll_rounding_ms;
// for MP3, back over the bit reservoir (mp3_pre_roll.cpp). The tag it names is one that is fed;
// when the tags run out first, the earliest that is.
struct pre_roll {
  std::uint32_t tags = 0;
  bool met = true;  // false when the tags ran out first
};
pre_roll pre_roll_tags(const codec_setup& setup, earlier_tags& tags, abort_callback& abort);

// How far back in stream time a walk must start for pre_roll_tags to find every tag it may
// ask for; 0 for codecs that need none.
std::uint32_t pre_roll_reach_ms(const codec_setup& setup);

// The most tags the walk keeps for the rules to look back over, also where tags that hold
// nothing the decoder keeps fill the stretch before the target. More than a 16 KiB input of
// the fuzz target can hold.
inline constexpr std::uint32_t kept_pre_roll_tags = 2048;

// The most tags before the target's MP3's rule asks for in a stream as encoders write them:
// its reach in stream time is counted in these.
inline constexpr std::uint32_t max_pre_roll_tags = 128;

// MP3's rule, in mp3_pre_roll.cpp.
pre_roll mp3_pre_roll_tags(earlier_tags& tags, abort_callback& abort);

}  // namespace ostrandel
