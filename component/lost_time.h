#pragma once

#include <cstdint>
#include <optional>

#include "component/seek_start.h"
#include "component/seek_trim.h"
#include "demux/heap.h"
#include "host/sample_block.h"

namespace ostrandel {

// The most samples per channel of silence one block holds: a long stretch lost to damage is
// played as many blocks, never as one allocation of its length.
inline constexpr std::uint32_t lost_time_block_samples = 65536;

// The fewest bytes a second of FLV audio takes, tag records included (Speex's lowest mode,
// 2.15 kbit/s, takes more): the silence for one damage is at most what the bytes from the last
// payload before it to the first after it would hold at this rate. Time beyond that is no time
// the damage took but a gap the writer left in it, or a damaged timestamp: kept as a gap is.
inline constexpr double fewest_audio_bytes_per_second = 125.0;

// Where playback after damage puts the time the damage took: silence before the first payload
// after it that gives samples, so that every sample after the damage stands at its place on the
// time line (seek_trim's sample_place, with a stretch's lead as samples_into counts it). The
// silence is what lies between the end of the last payload before the damage and that
// payload's place, none where times fall back (a new session) or nothing was lost, nor where
// that payload starts a stretch of another setup. Only after damage: a writer's gap in a clean
// file stays as it is.
class lost_time {
 public:
  // How the stream's samples lie on the time line, as a seek's trim has it.
  void set_stream(const sample_line& line) noexcept { line_ = line; }
  // The payloads from here on lie in a stretch whose pre-skip count is `samples`
  // (sample_line::pre_skip).
  void set_pre_skip(std::uint32_t samples) noexcept { line_.pre_skip = samples; }
  // Playback starts anew: nothing placed, no damage, nothing pending.
  void forget() noexcept;
  // After a seek: as forget(), and the silence before its target is not played.
  void start_seek(const seek_start& s) noexcept;
  // The decoder started clean after damage.
  void damage() noexcept { after_damage_ = true; }
  // A decoder made anew for another setup takes the next payload: a stretch of its own, which
  // starts as a seek to it starts, where nothing of the stretch before is decoded. No silence,
  // and the stretch's first payload that gives samples is placed afresh: the end of the stretch
  // before is no measure for it, since its pre-skip may drop the samples of many payloads, and
  // damage among those must not count the samples dropped by design as time lost. But where
  // the setup drops a pre-skip in the rate and channels of the one before (`measured`: the
  // tags' times go on over it) and that first payload gives samples, the end of the stretch
  // before is its measure, as for any payload: damage that took the stretch's first payloads
  // is time lost. A target in that silence lies before the payload's tag, so a seek to it
  // starts before the stretch and reads on into it as playback does.
  void new_stretch(bool measured) noexcept {
    if (measured)
      stretch_first_ = true;
    else
      after_damage_ = placed_ = false;
  }

  // For the payload of the tag whose record ends at `tag_end` with stream time `tag_ms`, decoded
  // to `count` samples at `rate` once `lead` were dropped from its front: the silence the time
  // line puts before them, in samples. Where each payload ends is kept.
  // `grid_ms`: where the payload's stretch lays its frame grid (samples_into); none, time
  // zero's.
  std::uint64_t silence_before(std::uint64_t tag_end, double tag_ms, std::uint32_t count,
                               std::uint32_t lead, std::uint32_t rate,
                               std::optional<double> grid_ms = {}) noexcept;
  // Of `silence` samples before that payload, how many a seek still trimming (`trim`) drops:
  // where it replays from the start, counted through `trim` as the payload's samples are;
  // otherwise all of them before the target's tag, else those before the target's sample
  // (samples_into, with the silence in front), to the nearest.
  std::uint64_t unplayed(seek_trim& trim, std::uint64_t tag_end, double tag_ms, std::uint32_t count,
                         std::uint32_t lead, std::uint32_t rate, std::uint64_t silence,
                         std::optional<double> grid_ms = {}) noexcept;

  // Puts `silence` samples before what `out` holds, in its format. Past
  // lost_time_block_samples `out` holds silence alone and the rest waits for next_block.
  // Raises std::bad_alloc when a buffer cannot be had.
  void put_before(sample_block& out, std::uint64_t silence);
  // The next block of silence still to come, then the samples it came before; false when
  // nothing waits.
  bool next_block(sample_block& out);
  // The samples of silence at the front of the last block put_before or next_block made (all of
  // it for silence alone).
  std::uint64_t last_silence() const noexcept { return last_silence_; }
  // The samples of silence from the front of that block to its payload's first sample: its
  // own silence and that of the blocks still to come.
  std::uint64_t silence_ahead() const noexcept { return last_silence_ + (waiting_ ? pending_ : 0); }

 private:
  std::uint64_t before_target(std::uint64_t tag_end, double tag_ms, std::uint32_t count,
                              std::uint32_t lead, std::uint32_t rate, std::uint64_t silence,
                              double grid_ms) const noexcept;
  // Copies `count` samples per channel of `from` into the buffer, which only grows.
  void keep(const float* from, std::uint32_t count, std::uint32_t channels);
  void silence_then_kept(sample_block& out, std::uint32_t silence);

  sample_line line_;
  bool after_damage_ = false;
  // The next payload is a measured stretch's first (new_stretch).
  bool stretch_first_ = false;
  // The end of the last payload that gave samples, on the time line at `end_rate_`.
  bool placed_ = false;
  double end_ = 0;
  std::uint32_t end_rate_ = 0;
  std::uint64_t end_tag_ = 0;
  // The seek's target, as seek_trim has it.
  bool replay_ = false;
  std::uint64_t target_tag_ = 0;
  double target_ms_ = 0;
  // Silence still to play, then the samples kept behind it.
  bool waiting_ = false;
  std::uint64_t pending_ = 0;
  std::uint32_t kept_count_ = 0, kept_rate_ = 0, kept_channels_ = 0;
  heap_ptr<float> buffer_;
  std::size_t capacity_ = 0;  // floats
  std::uint64_t last_silence_ = 0;
};

}  // namespace ostrandel
