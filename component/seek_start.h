#pragma once

#include <cstdint>

#include "demux/flv_demuxer.h"

namespace ostrandel {

// Where a seek starts decoding, and what of it is played: the sample wanted is the one at the
// target on the stream's sample line (component/seek_trim.h).
struct seek_start {
  // The tag the reader was placed on: the first whose payload the decoder is fed.
  std::uint64_t from = 0;
  // The landing tag's record (demux/seek.h): the payloads of the tags before it are pre-roll.
  std::uint64_t landing = 0;
  // The record of the tag that holds the target, the last at or before it whose payload reaches
  // the decoder: what the tags before it decode to is dropped whole.
  std::uint64_t target_tag = 0;
  // The target in stream time, milliseconds; +infinity past any time.
  double target_ms = 0;
  // Decoding starts at the stream's first payload, or at the first of the stretch where the
  // decoder was last made anew: it starts as the stream, or that stretch read on into, does
  // (Opus's pre-skip dropped).
  bool stretch_start = false;
  // Decoding starts over at the stream's first tag, as playing from the start does, and the
  // target is counted in the samples that puts out (replays_from_start).
  bool replay = false;
};

// The most bytes from the first tag to the landing over which a seek replays the stream from its
// start rather than placing the target by the tags' times: with what the landing reads, a cold
// seek then still reads less than 1 MiB (measured: 1.03 MB for a replay of 1 MiB).
inline constexpr std::uint64_t replay_reach_bytes = 768 * 1024;

// Whether a seek in a stream set up as `s` at its start that landed on the tag record at
// `landing`, the first tag record being at `first_tag`, replays it from the start: PCM and G.711,
// whose packets may be of any size, so that only their bytes, counted from the start, place a
// sample; where that is at most replay_reach_bytes away.
inline bool replays_from_start(const codec_setup& s, std::uint64_t landing,
                               std::uint64_t first_tag) noexcept {
  const bool any_size =
      !s.ex_header() && (s.family == codec_family::pcm || s.family == codec_family::alaw ||
                         s.family == codec_family::mulaw);
  return any_size && s.played && landing >= first_tag && landing - first_tag <= replay_reach_bytes;
}

// The target of a seek to `seconds`, in stream time: a time before the start, negative or not
// a number, is the start.
double seek_target_ms(double seconds, const stream_description& stream);

// Seeks to `seconds` (seek_demuxer), then places the reader as far back before the tag that
// holds the target as the stream's codec needs (component/pre_roll.h): never before the
// stream's first tag, never past damage the reader cannot cross. Raises what seek_demuxer
// raises, and host exceptions; the reader is then wherever the failure left it.
seek_start start_seek(flv_demuxer& d, double seconds, abort_callback& abort);

}  // namespace ostrandel
