#include "component/lost_time.h"

#include <cmath>
#include <cstring>
#include <new>

#include "component/seek_trim.h"

namespace ostrandel {

void lost_time::forget() noexcept {
  after_damage_ = placed_ = replay_ = stretch_first_ = false;
  target_tag_ = 0;
  target_ms_ = 0;
  pending_ = 0;
  kept_count_ = 0;
  waiting_ = false;
  last_silence_ = 0;
}

void lost_time::start_seek(const seek_start& s) noexcept {
  forget();
  replay_ = s.replay;
  target_tag_ = s.target_tag;
  target_ms_ = s.target_ms;
}

std::uint64_t lost_time::silence_before(std::uint64_t tag_end, double tag_ms, std::uint32_t count,
                                        std::uint32_t lead, std::uint32_t rate,
                                        std::optional<double> grid_ms) noexcept {
  // A measured stretch whose first payload gives nothing (its pre-skip swallows it) is placed
  // afresh, as any other.
  if (stretch_first_ && (count == 0 || rate == 0)) after_damage_ = placed_ = false;
  stretch_first_ = false;
  if (count == 0 || rate == 0) return 0;
  // The first sample's place: where a target at time zero lies before it.
  const double first =
      -samples_into(line_.zero_ms, tag_ms, line_.zero_ms, grid_ms.value_or(line_.zero_ms), count,
                    lead, rate, line_.on_grid, line_.pre_skip, line_.early_ms);
  std::uint64_t silence = 0;
  if (after_damage_ && placed_ && tag_end > end_tag_) {
    // The end before, at this payload's rate, should the damage have changed it.
    const double missing = std::round(first - end_ * rate / end_rate_);
    const double most =
        std::floor(static_cast<double>(tag_end - end_tag_) * rate / fewest_audio_bytes_per_second);
    const double taken = missing < most ? missing : most;
    if (taken > 0 && taken < 1.8e19) silence = static_cast<std::uint64_t>(taken);
  }
  after_damage_ = false;
  placed_ = true;
  end_ = first + count;
  end_rate_ = rate;
  end_tag_ = tag_end;
  return silence;
}

std::uint64_t lost_time::before_target(std::uint64_t tag_end, double tag_ms, std::uint32_t count,
                                       std::uint32_t lead, std::uint32_t rate,
                                       std::uint64_t silence, double grid_ms) const noexcept {
  if (tag_end <= target_tag_) return silence;
  const double into = samples_into(target_ms_, tag_ms, line_.zero_ms, grid_ms, count, lead, rate,
                                   line_.on_grid, line_.pre_skip, line_.early_ms) +
                      static_cast<double>(silence);
  // Past it, or not a number (a target past any time at a rate of 0): all of it.
  if (!(into + 0.5 < static_cast<double>(silence))) return silence;
  return into > 0 ? static_cast<std::uint64_t>(into + 0.5) : 0;
}

std::uint64_t lost_time::unplayed(seek_trim& trim, std::uint64_t tag_end, double tag_ms,
                                  std::uint32_t count, std::uint32_t lead, std::uint32_t rate,
                                  std::uint64_t silence, std::optional<double> grid_ms) noexcept {
  if (silence == 0 || !trim.active()) return 0;
  if (!replay_)
    return before_target(tag_end, tag_ms, count, lead, rate, silence,
                         grid_ms.value_or(line_.zero_ms));
  // A replay counts the target in the samples playing from the start puts out, the silence
  // among them: counted as its samples are, in pieces a count holds.
  std::uint64_t dropped = 0;
  while (dropped < silence) {
    const std::uint64_t left = silence - dropped;
    const auto piece = static_cast<std::uint32_t>(left < 0x80000000u ? left : 0x80000000u);
    const std::uint32_t d = trim.to_drop(tag_end, tag_ms, piece, rate, lead, grid_ms);
    dropped += d;
    if (d < piece) break;
  }
  return dropped;
}

void lost_time::keep(const float* from, std::uint32_t count, std::uint32_t channels) {
  const std::size_t floats = std::size_t{count} * channels;
  if (floats > capacity_) {
    buffer_.reset();
    capacity_ = 0;
    auto* room = static_cast<float*>(heap::allocate(floats * sizeof(float)));
    if (!room) throw std::bad_alloc();
    buffer_.reset(room);
    capacity_ = floats;
  }
  if (floats) std::memcpy(buffer_.get(), from, floats * sizeof(float));
}

void lost_time::silence_then_kept(sample_block& out, std::uint32_t silence) {
  const std::size_t quiet = std::size_t{silence} * kept_channels_;
  float* s = out.set_format(silence + kept_count_, kept_rate_, kept_channels_);
  std::memset(s, 0, quiet * sizeof(float));
  if (kept_count_)
    std::memcpy(s + quiet, buffer_.get(),
                std::size_t{kept_count_} * kept_channels_ * sizeof(float));
  kept_count_ = 0;
  waiting_ = false;
  last_silence_ = silence;
}

void lost_time::put_before(sample_block& out, std::uint64_t silence) {
  last_silence_ = 0;
  if (silence == 0) return;
  // The block's interface promises nothing of its contents across set_format: what it holds
  // waits in a buffer of its own.
  kept_count_ = out.sample_count();
  kept_rate_ = out.block_rate();
  kept_channels_ = out.channel_count();
  keep(out.samples(), kept_count_, kept_channels_);
  waiting_ = true;
  pending_ = silence;
  next_block(out);
}

bool lost_time::next_block(sample_block& out) {
  if (!waiting_) return false;
  if (pending_ <= lost_time_block_samples) {
    silence_then_kept(out, static_cast<std::uint32_t>(pending_));
    pending_ = 0;
    return true;
  }
  float* s = out.set_format(lost_time_block_samples, kept_rate_, kept_channels_);
  std::memset(s, 0, std::size_t{lost_time_block_samples} * kept_channels_ * sizeof(float));
  pending_ -= lost_time_block_samples;
  last_silence_ = lost_time_block_samples;
  return true;
}

}  // namespace ostrandel
