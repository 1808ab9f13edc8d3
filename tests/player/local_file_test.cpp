// The local file: its read-ahead buffer, what reaches the operating system, 64-bit offsets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "player/local_file.h"
#include "tests/player/scratch_files.h"

namespace ostrandel {
namespace {

using testing::counting_bytes;
using testing::write_scratch_file;

abort_callback_none no_abort;

// The vector is cut to the count that read() returned, so a read over the end shows as a shorter
// result: 20 bytes asked at 990 of 1000 give 10.
std::vector<std::uint8_t> read_n(local_file& f, std::uint32_t n) {
  std::vector<std::uint8_t> out(n);
  out.resize(f.read(out.data(), n, no_abort));
  return out;
}

// The expected bytes, clamped as a read at the end of the file is. `at` is clamped first so that
// v.size() - at cannot wrap below zero; at or past the end the slice is empty.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
  at = std::min(at, v.size());
  n = std::min(n, v.size() - at);
  return {v.begin() + static_cast<std::ptrdiff_t>(at),
          v.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

// The amount is a count of bytes for a read or a skip, but an absolute offset for a seek.
struct step {
  enum kind { read, skip, seek } what;
  std::uint64_t amount;
};

// A walk over a 1000-byte file with a 100-byte buffer: reads within, across and beyond the
// buffer, skips inside and past it, seeks back and forth, the end of the file.
TEST(local_file, every_read_gives_the_bytes_at_its_offset) {
  const auto bytes = counting_bytes(1000);
  // The first steps end at 15, 30, 60 and 110, so the fourth crosses the end of the 100-byte
  // buffer; the read of 250 is larger than the buffer.
  auto f = local_file::open(write_scratch_file(".bin", bytes).c_str(), 100);
  const std::vector<step> walk = {
      {step::read, 15},  {step::read, 15},  {step::skip, 30},  {step::read, 50}, {step::read, 30},
      {step::skip, 250}, {step::read, 5},   {step::read, 250}, {step::seek, 2},  {step::read, 20},
      {step::seek, 990}, {step::read, 20},  {step::read, 1},   {step::seek, 0},  {step::read, 1000},
      {step::skip, 1},   {step::seek, 500}, {step::skip, 99},  {step::read, 3},  {step::skip, 1000},
      {step::read, 1}};
  // The offset the file should stand at, kept apart from the file's own count and compared with it
  // after each step.
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const step& s = walk[i];
    if (s.what == step::read) {
      EXPECT_EQ(read_n(*f, static_cast<std::uint32_t>(s.amount)), slice(bytes, at, s.amount))
          << "step " << i;
      at = std::min<std::uint64_t>(at + s.amount, bytes.size());
    } else if (s.what == step::skip) {
      // A skip reports what it really passed over: at 602, a skip of 1000 gives 398 and stops at
      // the end.
      const std::uint64_t expected = std::min<std::uint64_t>(s.amount, bytes.size() - at);
      EXPECT_EQ(f->skip(s.amount, no_abort), expected) << "step " << i;
      at += expected;
    } else {
      // The walk's seeks all lie inside the file, so the offset needs no clamping here.
      f->seek(s.amount, no_abort);
      at = s.amount;
    }
    EXPECT_EQ(f->position(), at) << "step " << i;
  }
}

// 3000 bytes of headers: read ahead 1 KiB, then 2 KiB.
TEST(local_file, tag_header_reads_are_served_from_two_system_reads) {
  auto f = local_file::open(write_scratch_file(".bin", counting_bytes(10000)).c_str());
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(read_n(*f, 15).size(), 15u);
  // The two reads fetch 1024 + 2048 = 3072 bytes, enough for the 200 × 15 = 3000 asked for.
  EXPECT_EQ(f->calls().reads, 2u);
  EXPECT_EQ(f->calls().seeks, 0u);
}

// A walk over tag headers that skips big payloads asks the system for little after each skip;
// reading straight on asks for more each time, up to the buffer.
TEST(local_file, read_ahead_is_small_after_a_skip_and_grows_while_reading_on) {
  const auto bytes = counting_bytes(2000000);
  auto f = local_file::open(write_scratch_file(".bin", bytes).c_str());
  std::uint64_t at = 0;
  // Each round moves on by 15015 bytes, 750750 in all, so the walk stays clear of the end. The
  // skip leaves the bytes read ahead behind, and the next header costs one more read of the least
  // size.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(read_n(*f, 15), slice(bytes, at, 15));
    at += 15 + f->skip(15000, no_abort);
  }
  EXPECT_EQ(f->calls().reads, 50u);
  EXPECT_EQ(f->calls().bytes, 50u * local_file::least_read_ahead);

  auto g = local_file::open(write_scratch_file(".bin", bytes).c_str());
  // 2500 reads of 400 bytes. The six growing reads bring 63 KiB; with a 64 KiB buffer the limit
  // below is 6 + 15 + 1 = 22 reads, the last 1 for the division's rounding down.
  for (std::uint64_t k = 0; k < 1000000 / 400; ++k)
    ASSERT_EQ(read_n(*g, 400), slice(bytes, k * 400, 400));
  // 1, 2, 4 ... 32 KiB, then 64 KiB reads: about 1 MB / 64 KiB of them.
  EXPECT_LE(g->calls().reads, 6 + 1000000 / local_file::default_buffer_size + 1);
  EXPECT_EQ(g->calls().seeks, 0u);
}

TEST(local_file, skip_inside_the_buffer_costs_no_system_call) {
  const auto bytes = counting_bytes(10000);
  auto f = local_file::open(write_scratch_file(".bin", bytes).c_str(), 4096);
  read_n(*f, 15);  // 1 KiB read ahead
  EXPECT_EQ(f->skip(900, no_abort), 900u);
  // Bytes 915 to 929 still lie within the first 1024, so the count of reads stays at one.
  EXPECT_EQ(read_n(*f, 15), slice(bytes, 915, 15));
  EXPECT_EQ(f->calls().reads, 1u);
  EXPECT_EQ(f->calls().seeks, 0u);
}

TEST(local_file, skip_past_the_buffer_becomes_one_seek) {
  const auto bytes = counting_bytes(100000);
  auto f = local_file::open(write_scratch_file(".bin", bytes).c_str(), 4096);
  read_n(*f, 15);
  // The target, 50015, is far beyond the 1024 bytes held. The skip only moves the position; the
  // second system read comes with the seek.
  EXPECT_EQ(f->skip(50000, no_abort), 50000u);
  EXPECT_EQ(f->calls().seeks, 0u);  // made when the next read needs it
  EXPECT_EQ(read_n(*f, 15), slice(bytes, 50015, 15));
  EXPECT_EQ(f->calls().seeks, 1u);
  EXPECT_EQ(f->calls().reads, 2u);
}

TEST(local_file, skip_to_the_end_of_the_buffer_needs_no_seek) {
  const auto bytes = counting_bytes(10000);
  auto f = local_file::open(write_scratch_file(".bin", bytes).c_str(), 100);
  read_n(*f, 10);
  // The skip ends at 100, just where the system's own offset stands after filling the buffer, so
  // the next read can carry on from there. A needless seek would show in the count.
  f->skip(90, no_abort);
  EXPECT_EQ(read_n(*f, 10), slice(bytes, 100, 10));
  EXPECT_EQ(f->calls().seeks, 0u);
}

TEST(local_file, a_read_bigger_than_the_buffer_goes_straight_to_the_caller) {
  const auto bytes = counting_bytes(5000);
  auto f = local_file::open(write_scratch_file(".bin", bytes).c_str(), 100);
  // Through the 100-byte buffer this would take 40 system reads; the count of one shows it was
  // bypassed.
  EXPECT_EQ(read_n(*f, 4000), slice(bytes, 0, 4000));
  EXPECT_EQ(f->calls().reads, 1u);
}

TEST(local_file, seeking_back_into_the_buffer_costs_nothing_and_rewind_restarts) {
  // 300 bytes fit in the first 1 KiB read ahead, so the whole file is held from then on. The last
  // read ends exactly at the end of the file and must not ask the system for more.
  const auto bytes = counting_bytes(300);
  auto f = local_file::open(write_scratch_file(".bin", bytes).c_str());
  read_n(*f, 200);
  f->seek(10, no_abort);
  EXPECT_EQ(read_n(*f, 5), slice(bytes, 10, 5));
  f->rewind(no_abort);
  EXPECT_EQ(read_n(*f, 300), bytes);
  EXPECT_EQ(f->calls().reads, 1u);
  EXPECT_EQ(f->calls().seeks, 0u);
}

TEST(local_file, size_and_modified_time_come_from_the_system) {
  const std::string path = write_scratch_file(".bin", counting_bytes(1234));
  auto f = local_file::open(path.c_str());
  EXPECT_EQ(f->file_size(no_abort), 1234u);
  EXPECT_TRUE(f->is_seekable());

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Unix time as ticks of 100 ns counted from 1601, which is 11644473600 seconds before 1970. The
  // nanoseconds are rounded down: 250 ns are 2 ticks. The seconds are widened to 64 bits before
  // they are multiplied.
  const std::uint64_t expected =
      (static_cast<std::uint64_t>(st.st_mtim.tv_sec) + 11644473600u) * 10000000u +
      static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u;
  EXPECT_EQ(f->modified_time(no_abort), expected);

  // The size is asked afresh: a file that grows is seen growing.
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  // The temporary stream above is closed at the end of its statement, so its 4 bytes have reached
  // the file: 1234 + 4.
  EXPECT_EQ(f->file_size(no_abort), 1238u);
}

TEST(local_file, offsets_past_four_gib_work_end_to_end) {
  // Cut to 32 bits this offset would be 3, where the sparse file holds zeros, so a narrowed offset
  // anywhere on the way shows as wrong bytes.
  const std::uint64_t marker_at = (std::uint64_t{1} << 32) + 3;
  const std::uint64_t size = std::uint64_t{5} << 30;
  const std::string path = write_scratch_file(".sparse", {});
  std::filesystem::resize_file(path, size);  // sparse: costs no disk space
  {
    // Opened for reading as well as writing, because writing alone would truncate the file and
    // lose its 5 GiB length.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(marker_at));
    out.write("\x12\x34\x56\x78", 4);
  }
  auto f = local_file::open(path.c_str());
  EXPECT_EQ(f->file_size(no_abort), size);
  EXPECT_EQ(f->skip(marker_at, no_abort), marker_at);
  EXPECT_EQ(read_n(*f, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(f->position(), marker_at + 4);
  f->seek(marker_at + 1, no_abort);
  EXPECT_EQ(read_n(*f, 2), (std::vector<std::uint8_t>{0x34, 0x56}));
  // The position is marker_at + 3 after the two bytes read. 8 GiB is more than the file has left,
  // so the skip gives the rest, 1073741818 bytes.
  EXPECT_EQ(f->skip(std::uint64_t{8} << 30, no_abort), size - (marker_at + 3));
  EXPECT_EQ(f->position(), size);
  std::filesystem::remove(path);
}

TEST(local_file, paths_that_cannot_be_read_raise_with_a_clear_message) {
  const std::string folder = std::filesystem::path(write_scratch_file(".x", {})).parent_path();
  // With no writer, opening it to read would block.
  const std::string fifo = folder + "/fifo." + std::to_string(getpid()) + ".flv";
  // mkfifo fails on a name that exists, and a process id can come round again, so a leftover is
  // removed first. The id keeps test processes running side by side apart.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {folder + "/no such file.flv", "File not found"},
      {folder + "/no such folder/a.flv", "File not found"},
      {folder, "Is a directory"},
      {"", "File not found"},
      {"/dev/null", "Not a regular file (a device)"},
      {fifo, "Not a regular file (a FIFO)"},
  };
  for (const auto& c : cases) {
    try {
      local_file::open(c.path.c_str());
      ADD_FAILURE() << c.path << " opened";
    } catch (const exception_io& e) {
      EXPECT_STREQ(e.what(), c.message) << c.path;
    }
  }
  std::filesystem::remove(fifo);
}

TEST(local_file, an_unreadable_file_is_access_denied) {
  // Permission bits do not stop root, for whom the open would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = write_scratch_file(".bin", counting_bytes(10));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  try {
    local_file::open(path.c_str());
    ADD_FAILURE() << "opened";
  } catch (const exception_io& e) {
    EXPECT_STREQ(e.what(), "Access denied");
  }
}

TEST(local_file, an_aborting_caller_stops_every_operation) {
  struct aborting final : abort_callback {
    bool is_aborting() const noexcept override { return true; }
  } abort;
  // Opening takes no abort callback, so the file is there to work on. The calls below ask for
  // nothing out of range in a 10-byte file; the abort alone makes them raise.
  auto f = local_file::open(write_scratch_file(".bin", counting_bytes(10)).c_str());
  std::uint8_t b[4];
  EXPECT_THROW(f->read(b, 4, abort), exception_aborted);
  EXPECT_THROW(f->skip(4, abort), exception_aborted);
  EXPECT_THROW(f->seek(4, abort), exception_aborted);
  EXPECT_THROW(f->file_size(abort), exception_aborted);
}

}  // namespace
}  // namespace ostrandel
