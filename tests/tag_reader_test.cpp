#include "demux/tag_reader.h"

#include <gtest/gtest.h>

#include "demux/audio_packet.h"
#include "tests/support/demuxer_fixture.h"

namespace ostrandel::testing {
namespace {

constexpr std::uint64_t stretch = 262144;

TEST(tag_reader, reads_header_fields_and_skips_unread_payloads) {
  flv_builder f;
  f.header().video(40, 1000).audio(0x123456, bytes{0x2F, 1, 2, 3}).script(bytes(7, 0));
  demuxer_on_memory t(f.data());

  flv_tag h;
  ASSERT_TRUE(t.d.reader.next(h, t.abort));
  EXPECT_EQ(h.tag_type, 9);
  EXPECT_EQ(h.data_size, 1000u);
  EXPECT_EQ(h.timestamp, 40u);
  EXPECT_EQ(t.d.reader.position(), 9u + 15);
  EXPECT_EQ(t.d.reader.next_tag_at(), 9u + 15 + 1000);

  // Half of the audio tag's data is read; the next header skips the rest.
  ASSERT_TRUE(t.d.reader.next(h, t.abort));
  EXPECT_EQ(h.tag_type, 8);
  EXPECT_EQ(h.timestamp, 0x123456u);
  std::uint8_t two[2];
  ASSERT_TRUE(t.d.reader.read_exact(two, 2, t.abort));
  ASSERT_TRUE(t.d.reader.next(h, t.abort));
  EXPECT_EQ(h.tag_type, 18);
  EXPECT_EQ(h.data_size, 7u);
  EXPECT_FALSE(t.d.reader.next(h, t.abort));

  // Only headers and the two payload bytes were read; everything else was skipped.
  EXPECT_EQ(t.mem->bytes_read, 3 * 15u + 2);
  EXPECT_EQ(t.mem->bytes_read + t.mem->bytes_skipped + 9, f.size());
  EXPECT_EQ(t.d.reader.position(), f.size());
  EXPECT_EQ(t.d.reader.position(), t.mem->offset());
}

TEST(tag_reader, first_tag_is_read_from_data_offset) {
  flv_builder f;
  f.header(1, 5, 13).audio(5, bytes{0x2F, 0});
  demuxer_on_memory t(f.data());
  flv_tag h;
  ASSERT_TRUE(t.d.reader.next(h, t.abort));
  EXPECT_EQ(t.mem->bytes_skipped, 4u);
  EXPECT_EQ(h.tag_type, 8);
  EXPECT_EQ(h.timestamp, 5u);
  EXPECT_EQ(t.d.reader.position(), 13u + 15);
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
    flv_tag h;
    ASSERT_TRUE(t.d.reader.next(h, t.abort));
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
    flv_tag h;
    int headers = 0;
    while (t.d.reader.next(h, t.abort))
      ++headers;
    int whole_headers = 0;
    for (auto end : header_ends)
      whole_headers += end <= cut;
    EXPECT_EQ(headers, whole_headers) << "cut at " << cut;
    EXPECT_EQ(t.d.reader.position(), cut) << "cut at " << cut;
    EXPECT_EQ(t.d.reader.position(), t.mem->offset());
    // Once more at the end: still false, nothing new read.
    EXPECT_FALSE(t.d.reader.next(h, t.abort));
    EXPECT_EQ(t.d.reader.position(), cut);
  }
}

TEST(tag_reader, short_read_counts_what_came) {
  flv_builder f;
  f.header().audio(0, bytes(10, 1));
  demuxer_on_memory t(f.data());
  flv_tag h;
  ASSERT_TRUE(t.d.reader.next(h, t.abort));
  std::uint8_t buf[64];
  EXPECT_FALSE(t.d.reader.read_exact(buf, 64, t.abort));
  EXPECT_EQ(t.d.reader.position(), f.size());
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
  ASSERT_EQ(t.d.index.size(), 6u);

  flv_tag h;
  while (t.d.reader.next(h, t.abort)) {
  }
  const struct {
    std::uint32_t timestamp_ms;
    std::uint64_t position;
  } expected[] = {
      {500, l.audio_starts[0]}, {500, l.audio_starts[0]}, {500, l.audio_starts[0]},
      {900, l.audio_starts[2]}, {900, l.audio_starts[2]}, {0, 0},
  };
  for (std::uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(t.d.index[k].timestamp_ms, expected[k].timestamp_ms) << "slot " << k;
    EXPECT_EQ(t.d.index[k].position, expected[k].position) << "slot " << k;
  }
}

// A tag held at the time of the tag before it (a fall back below the line) would start a walk
// past that tag, which a seek to their time starts with: its slot waits for the next tag of a
// later time, for walks and probes alike.
TEST(tag_reader, seek_index_slots_take_no_tag_that_shares_the_time_of_the_tag_before) {
  demuxer_on_memory t(flv_builder().header().data());
  t.give_seek_index(4);
  stream_clock at_500;
  at_500.started = true;
  at_500.last_stream = 500;
  t.d.index.record(100, 500, {});
  t.d.index.record(stretch + 100, 500, at_500);
  t.d.index.record_probe(2 * stretch + 100, 500, at_500);
  EXPECT_EQ(t.d.index[1].position, 0u);
  EXPECT_EQ(t.d.index[2].position, 0u);
  t.d.index.record(3 * stretch + 100, 520, at_500);
  for (std::uint32_t k = 1; k < 4; ++k) {
    EXPECT_EQ(t.d.index[k].position, 3 * stretch + 100) << "slot " << k;
    EXPECT_EQ(t.d.index[k].timestamp_ms, 520u) << "slot " << k;
  }
  EXPECT_EQ(t.d.index[0].position, 100u);
}

TEST(tag_reader, seek_index_walk_stops_at_a_filled_slot_and_never_overwrites) {
  laid_out_file l;
  l.audio_at(3 * stretch, 700);
  demuxer_on_memory t(l.f.data());
  t.give_seek_index(5);
  t.d.index.record(stretch + 777, 42, {});  // as if walked before: slots 1 and 0

  flv_tag h;
  while (t.d.reader.next(h, t.abort)) {
  }
  EXPECT_EQ(t.d.index[3].position, l.audio_starts[0]);
  EXPECT_EQ(t.d.index[2].position, l.audio_starts[0]);
  EXPECT_EQ(t.d.index[1].position, stretch + 777);
  EXPECT_EQ(t.d.index[1].timestamp_ms, 42u);
  EXPECT_EQ(t.d.index[0].position, stretch + 777);
}

TEST(tag_reader, audio_beyond_the_last_slot_or_without_index_is_not_recorded) {
  laid_out_file l;
  l.audio_at(3 * stretch, 700);
  {
    demuxer_on_memory t(l.f.data());
    t.give_seek_index(2);  // a file that grew after its index was sized
    flv_tag h;
    while (t.d.reader.next(h, t.abort)) {
    }
    EXPECT_EQ(t.d.index[0].position, 0u);
    EXPECT_EQ(t.d.index[1].position, 0u);
  }
  {
    demuxer_on_memory t(l.f.data());
    flv_tag h;
    int audio = 0;
    while (t.d.reader.next(h, t.abort))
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
    flv_tag h;
    ASSERT_TRUE(t.d.reader.next(h, t.abort));
    const std::uint64_t before = t.d.reader.position();
    try {
      t.d.reader.next(h, t.abort);
      FAIL() << "no exception";
    } catch (const exception_io& e) {
      EXPECT_STREQ(e.what(), injected_failure);
    }
    EXPECT_EQ(t.d.reader.position(), before);
    EXPECT_EQ(t.d.reader.position(), t.mem->offset());
  }
  {
    demuxer_on_memory t(f.data());
    t.mem->throw_on_read = 2;
    flv_tag h;
    ASSERT_TRUE(t.d.reader.next(h, t.abort));
    EXPECT_THROW(t.d.reader.next(h, t.abort), exception_io);
    // The skip over the video data was delivered; the failed read was not.
    EXPECT_EQ(t.d.reader.position(), 9u + 15 + 50);
    EXPECT_EQ(t.d.reader.position(), t.mem->offset());
  }
}

}  // namespace
}  // namespace ostrandel::testing

namespace ostrandel::testing {
namespace {

// Audio tags 0 to n - 1, each carrying its number, 26 ms apart.
flv_builder numbered_audio(flv_builder f, std::uint32_t from, std::uint32_t n) {
  for (std::uint32_t i = from; i < from + n; ++i)
    f.audio(26 * i, bytes{0x2F, 0xFF, 0xFB, static_cast<std::uint8_t>(i), 0x44});
  return f;
}

// The numbers of the audio tags a walk meets, as a file of known size is walked.
std::vector<int> walk(const bytes& file, bool seekable = true) {
  demuxer_on_memory t(file);
  t.d.reader.learn_size(t.abort);
  t.mem->seekable = seekable;
  std::vector<int> seen;
  flv_tag h;
  while (t.d.reader.next(h, t.abort)) {
    if (h.tag_type != tag_type_audio) continue;
    std::uint8_t b[4];
    if (t.d.reader.read_exact(b, 4, t.abort)) seen.push_back(b[3]);
    EXPECT_LE(t.d.reader.position(), file.size());
  }
  EXPECT_EQ(t.d.reader.position(), t.mem->offset());
  return seen;
}

std::vector<int> numbers(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i)
    v.push_back(i);
  return v;
}

TEST(tag_reader, damage_is_searched_past_to_the_next_good_record) {
  const bytes before = numbered_audio(flv_builder().header(), 0, 5).data();
  const bytes after = numbered_audio(flv_builder(), 5, 5).data();
  const bytes second_file = numbered_audio(flv_builder().header(), 5, 5).trailer().data();
  bytes bad_type = before + after;
  bad_type[before.size() + 4] = 0x4F;  // tag 5's type, with a reserved bit
  bytes bad_size = before + after;
  bad_size[before.size() + 5] = 0x7F;  // tag 5 would run far past the end
  const std::vector<int> all = numbers(0, 10), but_five = [] {
    auto v = numbers(0, 10);
    v.erase(v.begin() + 5);
    return v;
  }();
  struct {
    const char* what;
    bytes file;
    std::vector<int> seen;
  } cases[] = {
      {"zeros between two tags", before + bytes(100000, 0) + after, all},
      // Tag 4's header is whole and plausible, so it stands, its data now half zeros.
      {"zeros from the middle of a tag",
       bytes(before.begin(), before.end() - 3) + bytes(5000, 0) + after,
       {0, 1, 2, 3, 0, 5, 6, 7, 8, 9}},
      {"garbage type", bad_type, but_five},
      {"size past the end", bad_size, but_five},
      {"two files joined",
       numbered_audio(flv_builder().header(), 0, 5).trailer().data() + second_file, all},
      {"zeros to the end", before + bytes(70000, 0), numbers(0, 5)},
      {"a last tag cut short", bytes(before.begin(), before.end() - 2), numbers(0, 4)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(walk(c.file), c.seen) << c.what;
}

TEST(tag_reader, the_search_is_bounded_and_needs_a_seekable_file) {
  const bytes before = numbered_audio(flv_builder().header(), 0, 3).data();
  const bytes after = numbered_audio(flv_builder(), 3, 3).data();
  // Past the bound the stream ends quietly, as it does on a file that cannot seek.
  EXPECT_EQ(walk(before + bytes(resync_search_bytes + 100, 0) + after), numbers(0, 3));
  EXPECT_EQ(walk(before + bytes(resync_search_bytes - 100000, 0) + after), numbers(0, 6));
  EXPECT_EQ(walk(before + bytes(1000, 0) + after, false), numbers(0, 3));
}

// A DataSize grown by a flipped bit names data the file holds: what follows it is no record and
// does not name its size, so the walk reads on from the next record inside what it claims.
// Playback, which reads the tag's data with the header after it, never hands the tag on.
TEST(tag_reader, a_swollen_size_is_found_by_what_follows_it) {
  bytes file = numbered_audio(flv_builder().header(), 0, 40).trailer().data();
  const std::size_t tag_6 = 9 + 6 * (15 + 5);
  file[tag_6 + 6] |= 0x01;  // 5 bytes become 261: past tags 7 to 19
  EXPECT_EQ(walk(file), numbers(0, 40));
  std::vector<int> but_six = numbers(0, 40);
  but_six.erase(but_six.begin() + 6);
  // 0: reads deliver what they ask. From a host whose reads deliver less, playback reads on
  // where the read of the swollen tag's rest came short inside the header after it, and judges
  // its size by that header whole, as a walk of headers does: tag 6 is passed over all the same.
  for (const std::uint32_t limit : {0u, 257u, 260u, 271u}) {
    SCOPED_TRACE(::testing::Message() << "reads of at most " << limit << " bytes");
    demuxer_on_memory t(file, 2);
    t.mem->read_limit = limit;
    t.d.reader.learn_size(t.abort);
    std::vector<int> played;
    const std::uint8_t* data;
    std::uint32_t size;
    while (next_audio_packet(t.d, data, size, t.abort))
      played.push_back(data[2]);
    EXPECT_EQ(played, but_six);
  }
  // A walk that keeps the tags it meets hears that the last one had a damaged size.
  demuxer_on_memory t(file);
  t.d.reader.learn_size(t.abort);
  flv_tag h;
  std::vector<std::uint64_t> bad;
  while (t.d.reader.next(h, t.abort))
    if (t.d.reader.bad_size_record() != tag_reader::no_record)
      bad.push_back(t.d.reader.bad_size_record());
  EXPECT_EQ(bad, std::vector<std::uint64_t>{tag_6});
}

// A recording cut inside its last tag, another joined on with cat: the cut tag claims bytes of
// the second file, whose header and first PreviousTagSize (0) name no size. The second file's
// first record ends the cut tag; playback passes the cut tag over and loses nothing after it.
TEST(tag_reader, a_tag_cut_short_by_a_joined_file_ends_at_that_file) {
  bytes last(200, 0x44);
  last[0] = 0x2F, last[1] = 0xFF, last[2] = 0xFB, last[3] = 4;
  const bytes first = numbered_audio(flv_builder().header(), 0, 4).audio(104, last).data();
  const bytes cut(first.begin(), first.end() - 180);
  const bytes file = cut + numbered_audio(flv_builder().header(), 5, 10).trailer().data();
  EXPECT_EQ(walk(file), numbers(0, 15));
  demuxer_on_memory t(file, 2);
  t.d.reader.learn_size(t.abort);
  std::vector<int> played;
  const std::uint8_t* data;
  std::uint32_t size;
  while (next_audio_packet(t.d, data, size, t.abort))
    played.push_back(data[2]);
  std::vector<int> but_four = numbers(0, 15);
  but_four.erase(but_four.begin() + 4);
  EXPECT_EQ(played, but_four);
}

TEST(tag_reader, a_good_file_with_every_previous_tag_size_wrong_is_walked_as_it_is) {
  bytes wrong = numbered_audio(flv_builder().header().video(0, 5000), 0, 8).trailer().data();
  for (std::size_t at = 9; at + 15 <= wrong.size();) {
    const std::uint32_t size = wrong[at + 5] << 16 | wrong[at + 6] << 8 | wrong[at + 7];
    for (int i = 0; i < 4; ++i)
      wrong[at + static_cast<std::size_t>(i)] = 0xEE;
    at += 15 + size;
  }
  EXPECT_EQ(walk(wrong), numbers(0, 8));
}

TEST(tag_reader, only_plausible_audio_records_enter_the_seek_index) {
  // Zeros fill the first 256 KiB stretch after one tag; a garbage "audio" record sits in them.
  const bytes first = numbered_audio(flv_builder().header(), 0, 1).data();
  bytes hole(stretch, 0);
  hole[100] = 8;  // a type byte, and nothing after it that could be a tag
  const bytes file = first + hole + numbered_audio(flv_builder(), 1, 3).data();
  demuxer_on_memory t(file);
  t.d.reader.learn_size(t.abort);
  t.give_seek_index(4);
  flv_tag h;
  while (t.d.reader.next(h, t.abort)) {
  }
  EXPECT_EQ(t.d.index[0].position, 9u);
  EXPECT_EQ(t.d.index[1].position, first.size() + stretch);  // the good tag after the hole
  EXPECT_EQ(t.d.index[1].timestamp_ms, 26u);
}

TEST(tag_reader, after_a_partial_header_at_the_end_nothing_wraps) {
  const bytes file = numbered_audio(flv_builder().header(), 0, 2).data() + bytes{0, 0, 0, 20, 8, 0};
  demuxer_on_memory t(file);
  flv_tag h;
  while (t.d.reader.next(h, t.abort)) {
  }
  const std::uint64_t skipped = t.mem->bytes_skipped;
  EXPECT_FALSE(t.d.reader.next(h, t.abort));
  EXPECT_FALSE(t.d.reader.next(h, t.abort));
  EXPECT_EQ(t.mem->bytes_skipped, skipped);
  EXPECT_EQ(t.d.reader.position(), file.size());
}

}  // namespace
}  // namespace ostrandel::testing
