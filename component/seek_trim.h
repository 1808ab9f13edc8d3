#pragma once

#include <cstdint>

#include "component/seek_start.h"
#include "host/sample_block.h"

namespace ostrandel {

// How far from its tag's time a payload's place on the frame grid may lie: the tag's time rounded
// to the millisecond, and a restart's time going on within a millisecond of where the frames
// before it end.
inline constexpr double grid_reach_ms = 2.0;

// Where the samples of a payload lie on the time line, as a sample count from time zero: the
// time of its tag, `ms` from time zero, at `rate`, moved to the nearest multiple of the `count`
// samples it decoded to where one lies within grid_reach_ms (frames of one size laid end to end
// from time zero on); elsewhere (a gap that leaves the grid, a payload of another size) at the
// nearest sample. Whole-millisecond timestamps then never move a seek by a sample.
double sample_place(double ms, std::uint32_t count, std::uint32_t rate) noexcept;

// Whether a stream set up as `s` at its start has its payloads on a frame grid from time zero
// on: frames of one size (MP3, AAC, Nellymoser's and SWF ADPCM's blocks, Speex, FLAC, AC-3),
// not PCM or G.711, whose packets are of any size, nor a stream whose start drops a pre-skip.
inline bool frames_on_grid(const codec_setup& s) noexcept {
  return s.pre_skip == 0 && s.family != codec_family::pcm && s.family != codec_family::alaw &&
         s.family != codec_family::mulaw;
}

// What the instance plays after a seek: the decoded samples from the one at the target on.
// Payloads are told apart by where their tag's record ends in the file, which only grows
// along a walk.
class seek_trim {
 public:
  // Playback from the start: every sample is played, no payload is pre-roll.
  void clear() noexcept { active_ = pre_roll_ = false; }
  // After a seek that started decoding as `s` says.
  void start(const seek_start& s) noexcept;

  // Whether samples may still be dropped: nothing has been played since the seek.
  bool active() const noexcept { return active_; }
  // Whether the payloads fed now are pre-roll: of the tags before the landing tag, fed for the
  // decoder's state (the last of them may still hold the target).
  bool in_pre_roll() const noexcept { return pre_roll_; }
  // True, once, for the first payload from the landing tag on after pre-roll, that of the tag
  // whose record ends at `tag_end`.
  bool ends_pre_roll(std::uint64_t tag_end) noexcept {
    if (!pre_roll_ || tag_end <= landing_) return false;
    pre_roll_ = false;
    return true;
  }

  // How many of the `count` samples at `rate` that the payload of the tag ending at `tag_end`,
  // at stream time `tag_ms`, decoded to are dropped from the front: all of them before the
  // target's tag, and from it on those before the target: on the frame grid, the whole decode's
  // sample round(seconds x rate) against the payload's sample_place; otherwise the tag's time
  // plus the samples into it, to the nearest sample. Playing any sample ends the trimming.
  std::uint32_t to_drop(std::uint64_t tag_end, double tag_ms, std::uint32_t count,
                        std::uint32_t rate) noexcept;

 private:
  bool active_ = false;
  bool pre_roll_ = false;
  std::uint64_t landing_ = 0;
  std::uint64_t target_tag_ = 0;
  double target_ms_ = 0;
  double zero_ms_ = 0;
  bool on_grid_ = false;
};

// Drops the first `count` samples of `block`, keeping its format. Raises std::bad_alloc when
// the copy cannot be made.
void drop_front(sample_block& block, std::uint32_t count);

}  // namespace ostrandel
