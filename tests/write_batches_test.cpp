#include "cli/write_batches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ostrandel::cli {
namespace {

struct batches_case {
  std::uint64_t first_offset;
  std::size_t frame_bytes;
  std::uint64_t align;  // where every write after the first ends; 0: none to be had
};

// libsndfile's headers (44 bytes for 16-bit, 88 for float) and others, frames of 1 to 8
// channels of either format and a few that cannot be aligned at all.
const std::vector<batches_case> cases = {
    {88, 8, 256 * 1024},
    {44, 4, 256 * 1024},
    {88, 4, 256 * 1024},
    {44, 2, 256 * 1024},
    {88, 24, 256 * 1024},
    {44, 12, 256 * 1024},
    {88, 12, 256 * 1024},
    {44, 6, 256 * 1024},
    {0, 32, 256 * 1024},
    {4096, 8, 256 * 1024},
    {262144, 8, 256 * 1024},
    {300000, 8, 256 * 1024},
    // Five and seven channels: 256 KiB comes round only every 5 or 7 of them, more than four
    // batches; 4 KiB every 5 or 7 pages.
    {88, 20, 4096},
    {44, 10, 4096},
    {88, 28, 4096},
    {44, 14, 4096},
    // 1020-byte frames (255 channels): 4 KiB every 255 pages, just under four batches.
    {88, 1020, 4096},
    // 88 is not a whole number of 32-byte frames from any multiple of 4 KiB.
    {88, 32, 0},
    {44, 16, 0},
    {2, 4, 0}};

TEST(write_batches, end_every_write_on_the_alignment_in_whole_frames) {
  for (const batches_case& c : cases) {
    const write_batches b = plan_write_batches(c.first_offset, c.frame_bytes);
    SCOPED_TRACE(testing::Message() << c.first_offset << " + frames of " << c.frame_bytes);
    ASSERT_GT(b.first_frames, 0u);
    ASSERT_GT(b.frames, 0u);
    EXPECT_LE(b.frames * c.frame_bytes, 4 * write_batch_bytes);
    EXPECT_LE(b.first_frames * c.frame_bytes, 4 * write_batch_bytes);
    // A batch is never far below the size asked for (a write per few frames is what
    // batching is there to stop).
    EXPECT_GE(2 * b.frames * c.frame_bytes, write_batch_bytes);
    std::uint64_t end = c.first_offset + std::uint64_t{b.first_frames} * c.frame_bytes;
    for (int write = 0; write < 5; ++write) {
      if (c.align) {
        EXPECT_EQ(end % c.align, 0u) << "write " << write << " ends at " << end;
      }
      end += std::uint64_t{b.frames} * c.frame_bytes;
    }
  }
}

TEST(write_batches, an_unknown_offset_takes_whole_frames_of_the_batch_size) {
  for (const std::size_t frame_bytes : {2u, 8u, 24u, 1020u, 300000u}) {
    const write_batches b = plan_write_batches(UINT64_MAX, frame_bytes);
    EXPECT_EQ(b.first_frames, b.frames);
    EXPECT_GT(b.frames, 0u);
    EXPECT_LE(b.frames * frame_bytes, std::max<std::size_t>(write_batch_bytes, frame_bytes));
    EXPECT_GT(b.frames * frame_bytes + frame_bytes, write_batch_bytes);
  }
}

}  // namespace
}  // namespace ostrandel::cli
