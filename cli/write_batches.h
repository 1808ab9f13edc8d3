#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <numeric>

namespace ostrandel::cli {

// How many frames each write of a WAV file's samples holds, so that the writes start and end
// on multiples of a large alignment in the file where whole frames allow: ext4 takes writes of
// whole large pages for about a fifth less kernel time than writes that straddle them.
struct write_batches {
  std::size_t first_frames;  // the first write
  std::size_t frames;        // every write after it
};

inline constexpr std::size_t write_batch_bytes = 256 * 1024;

// `first_offset`: where the first frame goes in the file, UINT64_MAX where not known. A
// batch is about `batch_bytes`, at most four times that where the frame size wants more to
// end on an alignment; where neither 256 KiB nor 4 KiB alignment can be had so, every write
// holds about `batch_bytes` of whole frames.
inline write_batches plan_write_batches(std::uint64_t first_offset, std::size_t frame_bytes,
                                        std::size_t batch_bytes = write_batch_bytes) {
  if (frame_bytes == 0) return {1, 1};
  const std::size_t plain = batch_bytes / frame_bytes > 0 ? batch_bytes / frame_bytes : 1;
  if (first_offset == UINT64_MAX) return {plain, plain};
  for (const std::uint64_t align : {std::uint64_t{batch_bytes}, std::uint64_t{4096}}) {
    if (align == 0) continue;
    // Every end of a write lies at first_offset plus whole frames: such an end on the
    // alignment comes round once in every lcm bytes, if at all.
    const std::uint64_t period = std::lcm(std::uint64_t{frame_bytes}, align);
    if (period > 4 * std::uint64_t{batch_bytes}) continue;
    std::uint64_t end = (first_offset / align + 1) * align;
    for (; end - first_offset <= period; end += align) {
      if ((end - first_offset) % frame_bytes != 0) continue;
      const std::uint64_t periods = batch_bytes / period > 0 ? batch_bytes / period : 1;
      return {static_cast<std::size_t>((end - first_offset) / frame_bytes),
              static_cast<std::size_t>(periods * period / frame_bytes)};
    }
  }
  return {plain, plain};
}

}  // namespace ostrandel::cli
