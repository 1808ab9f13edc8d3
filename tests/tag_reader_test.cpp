#include "demux/tag_reader.h"

#include <gtest/gtest.h>

#include "tests/support/demuxer_fixture.h"

namespace ostrandel::testing {
namespace {

constexpr std::uint64_t stretch = 262144;

TEST(tag_reader, reads_header_fields_and_skips_unread_payloads) {
  flv_builder f;
  f.header().video(40, 1000).audio(0x123456, bytes{0x2F, 1, 2, 3}).script(bytes(7, 0));
  demuxer_on_memory t(f.data());

  flv_tag_header h;
  ASSERT_TRUE(read_tag_header(t.d, h, t.abort));
  EXPECT_EQ(h.tag_type, 9);
  EXPECT_EQ(h.data_size, 1000u);
  EXPECT_EQ(h.timestamp, 40u);
  EXPECT_EQ(t.d.position, 9u + 15);
  EXPECT_EQ(t.d.next_tag, 9u + 15 + 1000);

  // Half of the audio tag's data is read; the next header skips the rest.
  ASSERT_TRUE(read_tag_header(t.d, h, t.abort));
  EXPECT_EQ(h.tag_type, 8);
  EXPECT_EQ(h.timestamp, 0x123456u);
  std::uint8_t two[2];
  ASSERT_TRUE(read_exact(t.d, two, 2, t.abort));
  ASSERT_TRUE(read_tag_header(t.d, h, t.abort));
  EXPECT_EQ(h.tag_type, 18);
  EXPECT_EQ(h.data_size, 7u);
  EXPECT_FALSE(read_tag_header(t.d, h, t.abort));

  // Only headers and the two payload bytes were read; everything else was skipped.
  EXPECT_EQ(t.mem->bytes_read, 3 * 15u + 2);
  EXPECT_EQ(t.mem->bytes_read + t.mem->bytes_skipped + 9, f.size());
  EXPECT_EQ(t.d.position, f.size());
  EXPECT_EQ(t.d.position, t.mem->offset());
}

TEST(tag_reader, first_tag_is_read_from_data_offset) {
  flv_builder f;
  f.header(1, 5, 13).audio(5, bytes{0x2F, 0});
  demuxer_on_memory t(f.data());
  flv_tag_header h;
  ASSERT_TRUE(read_tag_header(t.d, h, t.abort));
  EXPECT_EQ(t.mem->bytes_skipped, 4u);
  EXPECT_EQ(h.tag_type, 8);
  EXPECT_EQ(h.timestamp, 5u);
  EXPECT_EQ(t.d.position, 13u + 15);
}

TEST(tag_reader, timestamp_extension_is_the_most_significant_byte) {
  struct {
    std::uint32_t low24;
    std::uint8_t extended;
    std::uint32_t expected;
  } cases[] = {
      {0xFFFFFF, 1, (1u << 25) - 1},
      {0x000001, 0x80, 0x80000001u},
      {0xABCDEF, 0, 0xABCDEFu},
      {0xFFFFFF, 0xFF, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    bytes file = flv_builder().header().data() + be32(0) + bytes{8} + be24(2) + be24(c.low24) +
                 bytes{c.extended} + be24(0) + bytes{0x2F, 0};
    demuxer_on_memory t(file);
    flv_tag_header h;
    ASSERT_TRUE(read_tag_header(t.d, h, t.abort));
    EXPECT_EQ(h.timestamp, c.expected) << std::hex << c.low24 << " ext " << int{c.extended};
  }
}

// Cut a small file at every length: the walk ends quietly with false, the headers that were
// whole are all met, and the position is exactly what the file delivered.
TEST(tag_reader, file_ending_anywhere_ends_the_walk_quietly) {
  flv_builder f;
  f.header().audio(0, bytes(20, 0x2F)).video(10, 33).audio(20, bytes(5, 0x2F));
  const bytes whole = f.data();
  const std::uint64_t header_ends[] = {9 + 15, 9 + 15 + 20 + 15, 9 + 15 + 20 + 15 + 33 + 15};

  for (std::size_t cut = 9; cut <= whole.size(); ++cut) {
    demuxer_on_memory t(bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    flv_tag_header h;
    int headers = 0;
    while (read_tag_header(t.d, h, t.abort))
      ++headers;
    int whole_headers = 0;
    for (auto end : header_ends)
      whole_headers += end <= cut;
    EXPECT_EQ(headers, whole_headers) << "cut at " << cut;
    EXPECT_EQ(t.d.position, cut) << "cut at " << cut;
    EXPECT_EQ(t.d.position, t.mem->offset());
    // Once more at the end: still false, nothing new read.
    EXPECT_FALSE(read_tag_header(t.d, h, t.abort));
    EXPECT_EQ(t.d.position, cut);
  }
}

TEST(tag_reader, short_read_counts_what_came) {
  flv_builder f;
  f.header().audio(0, bytes(10, 1));
  demuxer_on_memory t(f.data());
  flv_tag_header h;
  ASSERT_TRUE(read_tag_header(t.d, h, t.abort));
  std::uint8_t buf[64];
  EXPECT_FALSE(read_exact(t.d, buf, 64, t.abort));
  EXPECT_EQ(t.d.position, f.size());
}

// Builds a file whose audio tags start at chosen offsets, padding with video tags.
struct laid_out_file {
  flv_builder f;
  std::vector<std::uint64_t> audio_starts;

  laid_out_file() { f.header(); }
  // An audio tag whose record starts at `at` or just after (padding needs at least 16 bytes).
  void audio_at(std::uint64_t at, std::uint32_t timestamp) {
    if (at > f.size()) f.video(0, static_cast<std::uint32_t>(at - f.size() - 15));
    audio_starts.push_back(f.size());
    f.audio(timestamp, bytes{0x2F, 0xFF, 0xFB, 0, 0});
  }
};

TEST(tag_reader, seek_index_slots_take_the_first_audio_tag_at_or_after_them) {
  laid_out_file l;
  l.audio_at(2 * stretch + 100, 500);   // fills 2, 1, 0
  l.audio_at(2 * stretch + 5000, 520);  // same stretch: changes nothing
  l.audio_at(4 * stretch + 10, 900);    // fills 4 and 3
  l.f.video(0, 100);
  demuxer_on_memory t(l.f.data());
  t.give_seek_index(static_cast<std::uint32_t>((l.f.size() >> 18) + 2));
  ASSERT_EQ(t.d.seek_index.count, 6u);

  flv_tag_header h;
  while (read_tag_header(t.d, h, t.abort)) {
  }
  const seek_index_entry expected[] = {
      {500, l.audio_starts[0]}, {500, l.audio_starts[0]}, {500, l.audio_starts[0]},
      {900, l.audio_starts[2]}, {900, l.audio_starts[2]}, {0, 0},
  };
  for (std::uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(t.d.seek_index[k].timestamp_ms, expected[k].timestamp_ms) << "slot " << k;
    EXPECT_EQ(t.d.seek_index[k].position, expected[k].position) << "slot " << k;
  }
}

TEST(tag_reader, seek_index_walk_stops_at_a_filled_slot_and_never_overwrites) {
  laid_out_file l;
  l.audio_at(3 * stretch, 700);
  demuxer_on_memory t(l.f.data());
  t.give_seek_index(5);
  t.d.seek_index[1] = {42, 777};  // as if walked before

  flv_tag_header h;
  while (read_tag_header(t.d, h, t.abort)) {
  }
  EXPECT_EQ(t.d.seek_index[3].position, l.audio_starts[0]);
  EXPECT_EQ(t.d.seek_index[2].position, l.audio_starts[0]);
  EXPECT_EQ(t.d.seek_index[1].position, 777u);
  EXPECT_EQ(t.d.seek_index[1].timestamp_ms, 42u);
  EXPECT_EQ(t.d.seek_index[0].position, 0u);
}

TEST(tag_reader, audio_beyond_the_last_slot_or_without_index_is_not_recorded) {
  laid_out_file l;
  l.audio_at(3 * stretch, 700);
  {
    demuxer_on_memory t(l.f.data());
    t.give_seek_index(2);  // a file that grew after its index was sized
    flv_tag_header h;
    while (read_tag_header(t.d, h, t.abort)) {
    }
    EXPECT_EQ(t.d.seek_index[0].position, 0u);
    EXPECT_EQ(t.d.seek_index[1].position, 0u);
  }
  {
    demuxer_on_memory t(l.f.data());
    flv_tag_header h;
    int audio = 0;
    while (read_tag_header(t.d, h, t.abort))
      audio += h.tag_type == 8;
    EXPECT_EQ(audio, 1);
  }
}

TEST(tag_reader, host_exceptions_pass_through_with_position_true_to_what_was_delivered) {
  flv_builder f;
  f.header().video(0, 50).audio(0, bytes{0x2F, 1});
  {
    demuxer_on_memory t(f.data());
    t.mem->throw_on_skip = 1;
    flv_tag_header h;
    ASSERT_TRUE(read_tag_header(t.d, h, t.abort));
    const std::uint64_t before = t.d.position;
    try {
      read_tag_header(t.d, h, t.abort);
      FAIL() << "no exception";
    } catch (const exception_io& e) {
      EXPECT_STREQ(e.what(), injected_failure);
    }
    EXPECT_EQ(t.d.position, before);
    EXPECT_EQ(t.d.position, t.mem->offset());
  }
  {
    demuxer_on_memory t(f.data());
    t.mem->throw_on_read = 2;
    flv_tag_header h;
    ASSERT_TRUE(read_tag_header(t.d, h, t.abort));
    EXPECT_THROW(read_tag_header(t.d, h, t.abort), exception_io);
    // The skip over the video data was delivered; the failed read was not.
    EXPECT_EQ(t.d.position, 9u + 15 + 50);
    EXPECT_EQ(t.d.position, t.mem->offset());
  }
}

}  // namespace
}  // namespace ostrandel::testing
