#pragma once

#include <cstdint>
#include <optional>

#include "component/seek_start.h"
#include "host/sample_block.h"

namespace ostrandel {

// Where the samples of a payload lie on the time line, as a sample count from its stretch's grid
// start (time zero, or a later session's own, samples_into): the time of its tag, `ms` from
// there, at `rate`, moved to the nearest multiple of the `count` samples it decoded to where one
// lies within grid_reach_ms (frames of one size laid end to end from the grid's start on);
// elsewhere (a gap that leaves the grid, a payload of another size) at the nearest sample.
// Whole-millisecond timestamps then never move a seek by a sample.
double sample_place(double ms, std::uint32_t count, std::uint32_t rate) noexcept;

// Whether a stream set up as `s` at its start has its payloads on a frame grid from time zero
// on: frames of one size (MP3, AAC, Nellymoser's and SWF ADPCM's blocks, Speex, FLAC, AC-3),
// not PCM or G.711, whose packets are of any size, nor a stream whose start drops a pre-skip.
inline bool frames_on_grid(const codec_setup& s) noexcept {
  return s.pre_skip == 0 && s.family != codec_family::pcm && s.family != codec_family::alaw &&
         s.family != codec_family::mulaw;
}

// How a stream's samples lie on the time line, as a seek's target is found among them.
struct sample_line {
  // Time zero's stream time, which sample places count from.
  double zero_ms = 0;
  // The target is a sample of the whole decode, found by places on the frame grid
  // (frames_on_grid); otherwise by the tags' times.
  bool on_grid = false;
  // The samples the whole decode drops as pre-skip (Opus's) at time zero and at the start of
  // each later stretch up to the one in force (pre_skip_through): the tags' times go on over
  // them, so a payload there starts that many samples before its place in the whole decode.
  std::uint32_t pre_skip = 0;
  // How far the tags after time zero's stand before their frames (on the grid only).
  std::uint32_t early_ms = 0;
};
inline sample_line sample_line_of(const stream_description& stream) noexcept {
  const bool on_grid = frames_on_grid(stream.setup);
  return {static_cast<double>(stream.time_zero_ms), on_grid, stream.setup.pre_skip,
          on_grid ? stream.tags_early_ms : 0};
}

// The samples the whole decode drops as pre-skip up to the stretch in force in `h`: the stream's
// own at time zero, and that of each later played setup that made the decoder anew (one unlike
// the setup before it), as reading on into it drops it.
std::uint32_t pre_skip_through(const setup_history& h) noexcept;

// How many samples into a payload's block a seek's target lies, the block being what is left of
// the `count` + `lead` samples its payload, of the tag at stream time `tag_ms`, decoded to once
// the first `lead` were dropped (a stretch's pre-skip): on the frame grid (`on_grid`), the whole
// decode's sample round(target x rate) counted from where the payload's stretch lays its grid
// (`grid_ms`: time zero, or where a later session's frames go on from those before it, as the
// stream clock has it) against the payload's sample_place from there, a tag after time zero's
// placed `early_ms` after its time (stream_description::tags_early_ms); otherwise the target's
// time against the tag's, to the sample. A payload starts `pre_skip` samples
// (sample_line::pre_skip) before the place its tag's time gives it. Not rounded; may be negative.
double samples_into(double target_ms, double tag_ms, double zero_ms, double grid_ms,
                    std::uint32_t count, std::uint32_t lead, std::uint32_t rate, bool on_grid,
                    std::uint32_t pre_skip, std::uint32_t early_ms = 0) noexcept;

// What the instance plays after a seek: the decoded samples from the one at the target on.
// Payloads are told apart by where their tag's record ends in the file, which only grows
// along a walk.
class seek_trim {
 public:
  // Playback from the start: every sample is played, no payload is pre-roll.
  void clear() noexcept { active_ = pre_roll_ = false; }
  // After a seek that started decoding as `s` says, in a stream whose samples lie as `line`
  // says.
  void start(const seek_start& s, const sample_line& line) noexcept;
  // The payloads from here on lie in a stretch whose pre-skip count is `samples`.
  void set_pre_skip(std::uint32_t samples) noexcept { line_.pre_skip = samples; }
  // A decoder made anew takes the next payload: its stretch starts as a seek to it starts, so
  // its first block follows none of the stretch before, whatever their tags' times.
  void new_stretch() noexcept { carried_ = false; }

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
  // at stream time `tag_ms`, decoded to (less `lead` dropped before, samples_into) are dropped
  // from the front: all of them before the target's tag, and from it on those before the
  // target, to the nearest sample. A block from the target's tag on that would start more than
  // grid_reach_ms before the one before it ended follows it instead, as tags that share a time
  // play one after another (less is the tags' rounding). Playing any sample ends the trimming.
  // `grid_ms` is where the payload's stretch lays its frame grid (samples_into); none, time
  // zero's.
  std::uint32_t to_drop(std::uint64_t tag_end, double tag_ms, std::uint32_t count,
                        std::uint32_t rate, std::uint32_t lead = 0,
                        std::optional<double> grid_ms = {}) noexcept;

 private:
  bool active_ = false;
  bool pre_roll_ = false;
  std::uint64_t landing_ = 0;
  std::uint64_t target_tag_ = 0;
  double target_ms_ = 0;
  sample_line line_;
  // A replay from the start: the samples still to drop, counted once the first block comes.
  bool replay_ = false;
  bool counted_ = false;
  std::uint64_t replay_left_ = 0;
  // Where the next block starts if it follows the last one dropped, as samples into it.
  bool carried_ = false;
  double carried_into_ = 0;
};

// The whole decode's sample round(ms x rate / 1000), `ms` from time zero: 0 before it, and
// UINT64_MAX past any count (+infinity, or NaN from +infinity at a rate of 0).
std::uint64_t sample_number(double ms, std::uint32_t rate) noexcept;

}  // namespace ostrandel
