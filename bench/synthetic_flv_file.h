#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/counted.h"
#include "host/file.h"

namespace ostrandel::bench {

// An FLV file of any size laid out like a recorder's: the header, an onMetaData script, then
// 80 ms groups of two 15 KB Sorenson video tags and three 400-byte MP3 audio tags interleaved by
// timestamp. The bytes are made as they are read, so a 5 GB file costs no memory.
class synthetic_flv_file final : public counted<synthetic_flv_file, file> {
 public:
  static constexpr std::uint32_t video_tag_size = 15000;
  static constexpr std::uint32_t audio_tag_size = 400;  // the audio header byte included
  static constexpr std::uint32_t group_ms = 80;
  static constexpr int tags_per_group = 5;
  static constexpr int audio_tags_per_group = 3;

  // About `approximate_size` bytes: whole groups only.
  static service_ptr<synthetic_flv_file> make(std::uint64_t approximate_size);

  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t groups() const noexcept { return groups_; }
  double duration_seconds() const noexcept { return groups_ * (group_ms / 1000.0); }
  std::uint64_t tag_count() const noexcept { return 1 + groups_ * tags_per_group; }
  std::uint64_t audio_tag_count() const noexcept { return groups_ * audio_tags_per_group; }
  // What the reads delivered, for the benchmarks' byte counts.
  std::uint64_t bytes_read = 0;

  std::uint32_t read(void* buffer, std::uint32_t count, abort_callback& abort) override;
  std::uint64_t skip(std::uint64_t count, abort_callback& abort) override;
  std::uint64_t file_size(abort_callback&) override { return size_; }
  void seek(std::uint64_t offset, abort_callback& abort) override;
  bool is_seekable() override { return true; }
  void rewind(abort_callback&) override { offset_ = 0; }
  std::uint64_t modified_time(abort_callback&) override { return 0; }
  void idle(abort_callback&) override {}

 private:
  friend class counted<synthetic_flv_file, file>;
  explicit synthetic_flv_file(std::uint64_t approximate_size);
  ~synthetic_flv_file() = default;

  // Copies `count` bytes of group `group` from `at` within it.
  void copy_group(std::uint64_t group, std::uint32_t at, std::uint32_t count,
                  std::uint8_t* out) const;

  std::vector<std::uint8_t> prefix_;  // header and script tag
  std::vector<std::uint8_t> group_;   // group 0's tags; the others differ in timestamps only
  std::array<std::uint32_t, tags_per_group> timestamp_at_{};  // offsets of the timestamp fields
  std::array<std::uint32_t, tags_per_group> timestamp_ms_{};  // within the group
  std::array<std::uint8_t, 4> first_previous_size_{};  // group 0's PreviousTagSize (the script)
  std::array<std::uint8_t, 4> trailer_{};              // the last PreviousTagSize
  std::uint64_t groups_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace ostrandel::bench
