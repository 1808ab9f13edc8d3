/*
 * Serves an endless-looking FLV file from one group of tags held in memory. The constructor builds
 * that group, derives from it the number of groups and the file size, and only then writes the
 * script tag that states them. read maps the current offset to the prefix, a group or the trailer,
 * and copy_group patches the few bytes in which one group differs from another. Seeking and
 * skipping only move the offset, so any read may begin or end inside a patched field.
 */
#include "bench/synthetic_flv_file.h"

#include <algorithm>
#include <cstring>

#include "tests/support/flv_builder.h"

namespace ostrandel::bench {
namespace {

using testing::bytes;
namespace amf = testing::amf;

void put_be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

// The 24-bit timestamp and its extension byte, as a tag header holds them.
std::array<std::uint8_t, 4> timestamp_field(std::uint64_t ms) {
  // The low 24 bits come first, high byte first, then the top byte: 20,000,000 ms is 0x01312D00
  // and gives 31 2D 00 01. Times wrap at 2^32 ms.
  const auto v = static_cast<std::uint32_t>(ms);
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24)};
}

// Writes the part of `field` (at `field_at` in the group) that falls in [at, at + count).
void overlay(std::uint8_t* out, std::uint32_t at, std::uint32_t count, std::uint32_t field_at,
             const std::array<std::uint8_t, 4>& field) {
  // For a field at 8 and a read of 100 bytes from 10, `from` is 10 and `to` is 12, so field[2] and
  // field[3] land in out[0] and out[1]. Without overlap `from` is not below `to` and nothing is
  // written.
  const std::uint32_t from = std::max(at, field_at);
  const std::uint32_t to = std::min(at + count, field_at + 4);
  for (std::uint32_t i = from; i < to; ++i)
    out[i - at] = field[i - field_at];
}

// The FLV header and the metadata tag. An AMF0 number takes eight bytes whatever its value, so the
// result has the same size for any arguments; the constructor relies on this.
bytes script_tag(double duration, double file_size) {
  using amf::prop;
  const bytes metadata = amf::script(amf::ecma({
      prop("duration", amf::number(duration)),
      prop("width", amf::number(640)),
      prop("height", amf::number(360)),
      prop("videodatarate", amf::number(2929.6875)),
      prop("framerate", amf::number(25)),
      prop("videocodecid", amf::number(2)),
      prop("audiodatarate", amf::number(125)),
      prop("audiosamplerate", amf::number(44100)),
      prop("audiosamplesize", amf::number(16)),
      prop("stereo", amf::boolean(1)),
      prop("audiocodecid", amf::number(2)),
      prop("encoder", amf::string("Lavf59.27.100")),
      prop("filesize", amf::number(file_size)),
  }));
  return testing::flv_builder().header().script(metadata).data();
}

}  // namespace

service_ptr<synthetic_flv_file> synthetic_flv_file::make(std::uint64_t approximate_size) {
  return service_ptr<synthetic_flv_file>(new synthetic_flv_file(approximate_size));
}

synthetic_flv_file::synthetic_flv_file(std::uint64_t approximate_size) {
  // One video tag per 40 ms, one MP3 frame per 26.67 ms, in timestamp order.
  struct tag_plan {
    std::uint8_t type;
    std::uint32_t size;
    std::uint32_t ms;
  };
  // Sizes leave out the 11-byte tag header. The audio times are 0, 26.67 and 53.33 ms rounded, and
  // the next frame falls at 80, where the next group starts.
  constexpr tag_plan plan[tags_per_group] = {{9, video_tag_size, 0},
                                             {8, audio_tag_size, 0},
                                             {8, audio_tag_size, 27},
                                             {9, video_tag_size, 40},
                                             {8, audio_tag_size, 53}};
  testing::flv_builder tags;
  tags.header();
  // A tag before the group makes the group's first PreviousTagSize that of its last tag.
  tags.audio(0, bytes(audio_tag_size, 0));
  const std::size_t group_start = tags.size();
  for (int k = 0; k < tags_per_group; ++k) {
    // Taken before the tag is appended, when the builder's end is where the tag's PreviousTagSize
    // will go. Four bytes of that, one of type and three of data size make the 8.
    timestamp_at_[k] = static_cast<std::uint32_t>(tags.size() - group_start) + 8;
    timestamp_ms_[k] = plan[k].ms;
    bytes data(plan[k].size, 0x55);
    if (plan[k].type == 9) {
      data[0] = 0x22;  // inter frame, Sorenson H.263
    } else {
      data[0] = 0x2F;  // MP3, 44.1 kHz, 16 bits, stereo; a frame sync follows
      data[1] = 0xFF;
      data[2] = 0xFB;
    }
    tags.tag(plan[k].type, plan[k].ms, data);
  }
  group_.assign(tags.data().begin() + static_cast<std::ptrdiff_t>(group_start), tags.data().end());

  // The script must state the file's size, which includes the script itself. Measuring one with
  // zeros breaks the circle.
  const std::uint64_t script_size = script_tag(0, 0).size();
  const std::uint64_t framing = script_size + trailer_.size();
  // A group is 2 * 15,015 + 3 * 415 = 31,275 bytes, so a request for 5,000,000 gives 159 groups,
  // or 12.72 s. The comparison keeps the unsigned subtraction from wrapping on a tiny request,
  // which then still gets one group.
  groups_ = approximate_size > framing ? (approximate_size - framing) / group_.size() : 0;
  if (groups_ == 0) groups_ = 1;
  size_ = script_size + groups_ * group_.size() + trailer_.size();
  // Needs groups_, which duration_seconds() reads, and size_ to be final.
  prefix_ = script_tag(duration_seconds(), static_cast<double>(size_));
  // Without the 9-byte header and the PreviousTagSize ahead of it, what remains is the script tag
  // with its own header.
  put_be32(first_previous_size_.data(), static_cast<std::uint32_t>(prefix_.size() - 9 - 4));
  put_be32(trailer_.data(), 11 + plan[tags_per_group - 1].size);
}

// The range must lie within one group: at + count may not exceed the group's size.
void synthetic_flv_file::copy_group(std::uint64_t group, std::uint32_t at, std::uint32_t count,
                                    std::uint8_t* out) const {
  std::memcpy(out, group_.data() + at, count);
  for (int k = 0; k < tags_per_group; ++k)
    overlay(out, at, count, timestamp_at_[k], timestamp_field(group * group_ms + timestamp_ms_[k]));
  // Group 0 follows the script tag, while the others follow an audio tag, whose size of 411 the
  // stored group already holds.
  if (group == 0) overlay(out, at, count, 0, first_previous_size_);
}

std::uint32_t synthetic_flv_file::read(void* buffer, std::uint32_t count, abort_callback& abort) {
  abort.check();
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint64_t groups_end = prefix_.size() + groups_ * group_.size();
  std::uint32_t done = 0;
  // Each pass serves one region or one group, so a long read is pieced together. It ends short at
  // the end of the file, and returns 0 when started there or beyond.
  while (done < count && offset_ < size_) {
    const std::uint32_t want = count - done;
    std::uint32_t n;
    if (offset_ < prefix_.size()) {
      n = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, prefix_.size() - offset_));
      std::memcpy(out + done, prefix_.data() + offset_, n);
    } else if (offset_ < groups_end) {
      // With the offset 31,375 bytes past the prefix, group is 1 and at is 100.
      const std::uint64_t group = (offset_ - prefix_.size()) / group_.size();
      const auto at = static_cast<std::uint32_t>((offset_ - prefix_.size()) % group_.size());
      n = std::min<std::uint32_t>(want, static_cast<std::uint32_t>(group_.size()) - at);
      copy_group(group, at, n, out + done);
    } else {
      const auto at = static_cast<std::uint32_t>(offset_ - groups_end);
      n = std::min<std::uint32_t>(want, static_cast<std::uint32_t>(trailer_.size()) - at);
      std::memcpy(out + done, trailer_.data() + at, n);
    }
    offset_ += n;
    done += n;
  }
  bytes_read += done;
  return done;
}

std::uint64_t synthetic_flv_file::skip(std::uint64_t count, abort_callback& abort) {
  abort.check();
  // seek accepts offsets past the end, where size_ - offset_ would wrap; there nothing is skipped.
  const std::uint64_t n = std::min(count, offset_ < size_ ? size_ - offset_ : 0);
  offset_ += n;
  return n;
}

void synthetic_flv_file::seek(std::uint64_t offset, abort_callback& abort) {
  abort.check();
  offset_ = offset;
}

}  // namespace ostrandel::bench
