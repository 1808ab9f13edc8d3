#pragma once

#include <cstdint>

#include "demux/codec_setup.h"

namespace ostrandel {

// The codec setups a stream has had, by the tag records where they took force: the opening's,
// from the start, then each different one a tag brings while the stream is read (other legacy
// format bits, a sequence header with another configuration). Reading resumed anywhere (after a
// seek) starts from the last one kept at or before that place. At most `capacity` are kept:
// beyond that, of the earliest after the opening's and the latest, the one farther from the new
// one gives way, so a seek into a stretch whose setups were let go may start in another setup
// until the next change is met.
//
// A setup a tag brings is known to take force there only where reading came to that tag from a
// place whose setup the history knew (the start, or a place read on into from there): read
// elsewhere, a change may have taken force at any tag before it that was not read. The history
// knows where every setup took force up to `known_to`, and counts the changes it keeps where
// they were met beyond that, which may lie later than where they took force.
class setup_history {
 public:
  static constexpr std::uint32_t capacity = 16;

  // Forgets everything: `s` is in force from the start, whose first tag record is at
  // `first_tag`. Raises std::bad_alloc.
  void start(const codec_setup& s, std::uint64_t first_tag);
  // The tag record at `at`, ending where the next begins (`end`), is read, before the setup it
  // brings is met, reading having gone on from `from` (the end of the tag before, or past
  // damage the reader searched over from there): where that is what the history knows, it knows
  // up to `end`. What it kept where reading from elsewhere met it, up to this tag, is let go:
  // this tag's setup is met anew, and nothing before it was read.
  void pass(std::uint64_t from, std::uint64_t at, std::uint64_t end) noexcept;
  // The setup of the tag whose record starts at `at`, met while reading: when it is not the
  // one in force, it takes force there and is kept.
  void meet(std::uint64_t at, codec_setup&& s);
  // The tag whose record starts at `at` was met but is never read (its size is damaged): the
  // setup it brought, if kept, is forgotten, and the one before takes force.
  void forget(std::uint64_t at);
  // Reading goes on from the tag record at `at`.
  void resume_at(std::uint64_t at);
  // The tag record at `at` is read next, wherever reading was before: the setup in force is the
  // last kept before it.
  void read_next_at(std::uint64_t at);
  // Where the history knows where every setup took force: before this record.
  std::uint64_t known_to() const noexcept { return known_to_; }
  // How many changes were kept where reading met them beyond known_to, ever, of setups the tags
  // after may take from the one before (AAC, Speex, Enhanced FLV tracks): other legacy tags say
  // their whole setup, so theirs took force where they were met.
  std::uint32_t placed_where_met() const noexcept { return placed_where_met_; }
  // Forgets the changes kept beyond known_to: reading from what the history knows finds where
  // they took force.
  void forget_beyond_known();

  const codec_setup& in_force() const noexcept { return kept_[in_force_].setup; }
  // The setups kept, in the order of the file: the k-th, and the tag record where it took force
  // (0: from the start); which of them is in force.
  std::uint32_t in_force_index() const noexcept { return in_force_; }
  const codec_setup& kept(std::uint32_t k) const noexcept { return kept_[k].setup; }
  std::uint64_t kept_at(std::uint32_t k) const noexcept { return kept_[k].at; }
  // Moves on whenever a setup unlike the one before takes force.
  std::uint32_t serial() const noexcept { return serial_; }
  // The last setup kept before `at` of the same family and FourCC as `like`, or null: one kept
  // at `at` itself was taken there from one before, which a later read may have learnt.
  const codec_setup* last_like(std::uint64_t at, const codec_setup& like) const noexcept;
  std::uint32_t size() const noexcept { return count_; }

 private:
  struct entry {
    std::uint64_t at = 0;
    codec_setup setup;
  };
  void take_force(std::uint32_t k);

  entry kept_[capacity];
  std::uint32_t count_ = 1;
  std::uint32_t in_force_ = 0;
  std::uint32_t serial_ = 0;
  std::uint64_t known_to_ = 0;
  std::uint32_t placed_where_met_ = 0;
};

}  // namespace ostrandel
