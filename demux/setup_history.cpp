#include "demux/setup_history.h"

#include <utility>

namespace ostrandel {
namespace {

// Whether tags after the one that brings `s` may take it from it, not from their own bytes: AAC
// frames from a sequence header, an Enhanced FLV track's frames from its SequenceStart, Speex
// packets from a header or a count before. Every other legacy tag says its whole setup.
bool later_tags_take_it(const codec_setup& s) {
  return s.ex_header() || s.family == codec_family::aac || s.family == codec_family::speex;
}

}  // namespace

void setup_history::start(const codec_setup& s, std::uint64_t first_tag) {
  known_to_ = first_tag;
  kept_[0].at = 0;
  kept_[0].setup.copy_from(s);
  for (std::uint32_t k = 1; k < count_; ++k)
    kept_[k].setup = codec_setup();
  count_ = 1;
  in_force_ = 0;
  ++serial_;
}

void setup_history::take_force(std::uint32_t k) {
  // Compared before in_force_ moves, while it still names the old setup.
  if (!kept_[k].setup.same_as(kept_[in_force_].setup)) ++serial_;
  in_force_ = k;
}

void setup_history::meet(std::uint64_t at, codec_setup&& s) {
  if (s.same_as(in_force())) return;
  // Kept in the order of the file: after every entry at or before `at`.
  std::uint32_t k = count_;
  while (k > 0 && kept_[k - 1].at > at)
    --k;
  if (at >= known_to_ && later_tags_take_it(s)) ++placed_where_met_;
  if (k > 0 && kept_[k - 1].at == at) {  // met again, read anew
    kept_[k - 1].setup = std::move(s);
    ++serial_;
    in_force_ = k - 1;
    return;
  }
  if (count_ == capacity) {
    // The end farther from where reading is gives way (the opening's is always kept): a walk
    // that reads on to a seek's landing keeps the setups just before it.
    const bool earliest = k > 1 && (k == count_ || at - kept_[1].at > kept_[count_ - 1].at - at);
    const std::uint32_t gone = earliest ? 1 : count_ - 1;
    // Its tags now read as the setup's before it: the history no longer knows them.
    if (kept_[gone].at < known_to_) known_to_ = kept_[gone].at;
    for (std::uint32_t j = gone; j + 1 < count_; ++j)
      kept_[j] = std::move(kept_[j + 1]);
    --count_;
    if (gone < k) --k;
  }
  for (std::uint32_t j = count_; j > k; --j)
    kept_[j] = std::move(kept_[j - 1]);
  kept_[k].at = at;
  kept_[k].setup = std::move(s);
  ++count_;
  ++serial_;
  in_force_ = k;
}

void setup_history::pass(std::uint64_t from, std::uint64_t at, std::uint64_t end) noexcept {
  if (from > known_to_ || end <= known_to_) return;
  std::uint32_t first = count_;
  while (first > 1 && kept_[first - 1].at >= known_to_)
    --first;
  std::uint32_t last = first;
  while (last < count_ && kept_[last].at <= at)
    ++last;
  known_to_ = end;
  if (last == first) return;
  for (std::uint32_t j = last; j < count_; ++j)
    kept_[j - (last - first)] = std::move(kept_[j]);
  for (std::uint32_t j = count_ - (last - first); j < count_; ++j)
    kept_[j].setup = codec_setup();
  count_ -= last - first;
  take_force(first - 1);
}

void setup_history::forget(std::uint64_t at) {
  std::uint32_t k = count_;
  while (k > 1 && kept_[k - 1].at > at)
    --k;
  if (k <= 1 || kept_[k - 1].at != at) return;
  for (std::uint32_t j = k - 1; j + 1 < count_; ++j)
    kept_[j] = std::move(kept_[j + 1]);
  kept_[--count_].setup = codec_setup();
  take_force(k - 2);
}

void setup_history::forget_beyond_known() {
  std::uint32_t k = count_;
  while (k > 1 && kept_[k - 1].at >= known_to_)
    --k;
  for (std::uint32_t j = k; j < count_; ++j)
    kept_[j].setup = codec_setup();
  count_ = k;
  if (in_force_ >= count_) take_force(count_ - 1);
}

void setup_history::resume_at(std::uint64_t at) {
  std::uint32_t k = count_ - 1;
  while (k > 0 && kept_[k].at > at)
    --k;
  take_force(k);
}

void setup_history::read_next_at(std::uint64_t at) {
  std::uint32_t k = count_ - 1;
  while (k > 0 && kept_[k].at >= at)
    --k;
  take_force(k);
}

const codec_setup* setup_history::last_like(std::uint64_t at,
                                            const codec_setup& like) const noexcept {
  for (std::uint32_t k = count_; k-- > 0;) {
    const codec_setup& s = kept_[k].setup;
    if (kept_[k].at < at && s.family == like.family && s.fourcc == like.fourcc) return &s;
  }
  return nullptr;
}

}  // namespace ostrandel
