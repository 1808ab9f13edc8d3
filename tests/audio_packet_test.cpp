#include "demux/audio_packet.h"

#include <gtest/gtest.h>

#include "tests/support/demuxer_fixture.h"
#include "tests/support/failing_heap.h"
#include "tests/support/opening_fixture.h"

namespace ostrandel::testing {
namespace {

bytes payload_of(const std::uint8_t* data, std::uint32_t size) {
  return bytes(data, data + size);
}

// Which audio tags carry codec data: each case is one tag followed by a good one.
TEST(audio_packet, pass_over_rules) {
  // Each sentinel meets its own format's rules, and its payload equals none of the cases', so the
  // comparison tells which of the two tags came out.
  const bytes sentinel_mp3 = {0x2F, 0xFF, 0xFA, 9, 9, 9};
  const bytes sentinel_aac = {0xAF, 1, 7, 7};
  // The cases sit on both sides of each limit: E0 has the three top bits of the sync set and DF
  // does not, MP3 needs 5 bytes of tag, AAC 3 and PCM 2.
  struct {
    const char* what;
    std::int32_t format;
    bytes tag;
    bool yields;  // the case's own tag is the first packet
  } cases[] = {
      {"mp3 with frame sync", 2, {0x2F, 0xFF, 0xE0, 1, 2}, true},
      {"mp3 sync byte below E0", 2, {0x2F, 0xFF, 0xDF, 1, 2}, false},
      {"mp3 without FF", 2, {0x2F, 0xFE, 0xFB, 1, 2}, false},
      {"mp3 of 4 bytes", 2, {0x2F, 0xFF, 0xFB, 1}, false},
      {"one-byte tag", 3, {0x3F}, false},
      {"two-byte pcm tag", 3, {0x3F, 0x80}, true},
      {"aac sequence header", 10, {0xAF, 0, 0x12, 0x10}, false},
      {"aac raw frame", 10, {0xAF, 1, 0x21, 0x10, 5}, true},
      {"aac of two bytes", 10, {0xAF, 1}, false},
      {"aac of three bytes", 10, {0xAF, 1, 0x42}, true},
      {"another format's tag: the format changes", 2, {0x00, 0xFF, 0xF1, 0, 0}, true},
  };
  for (const auto& c : cases) {
    const bytes& sentinel = c.format == 10 ? sentinel_aac : sentinel_mp3;
    // Header bytes missing from the payload: AAC has a packet type after the format byte, so AF 01
    // 42 yields just 42.
    const std::uint32_t h = c.format == 10 ? 2 : 1;
    flv_builder f;
    f.header().audio(0, c.tag).audio(10, sentinel);
    demuxer_on_memory t(f.data(), c.format);
    const std::uint8_t* data;
    std::uint32_t size;
    ASSERT_TRUE(next_audio_packet(t.d, data, size, t.abort)) << c.what;
    const bytes& expected = c.yields ? c.tag : sentinel;
    EXPECT_EQ(payload_of(data, size), bytes(expected.begin() + h, expected.end())) << c.what;
  }
}

// The last frame is a single byte, which makes a tag of three bytes, the shortest AAC tag that
// yields a packet.
TEST(audio_packet, aac_sequence_headers_are_passed_over_and_two_header_bytes_dropped) {
  flv_builder f;
  f.header().aac(0, 0, {0x12, 0x10}).aac(0, 0, {0x12, 0x10}).aac(0, 1, {1, 2, 3}).aac(23, 1, {4});
  demuxer_on_memory t(f.data(), 10);
  const std::uint8_t* data;
  std::uint32_t size;
  ASSERT_TRUE(next_audio_packet(t.d, data, size, t.abort));
  EXPECT_EQ(payload_of(data, size), (bytes{1, 2, 3}));
  ASSERT_TRUE(next_audio_packet(t.d, data, size, t.abort));
  EXPECT_EQ(payload_of(data, size), (bytes{4}));
  EXPECT_FALSE(next_audio_packet(t.d, data, size, t.abort));
}

// A header read is 15 bytes, the 4-byte size of the previous tag and the 11-byte tag header. That
// makes 75 + 82 = 157 bytes read against 12300 skipped, so a video or script body that was read
// would show in both counters.
TEST(audio_packet, video_and_script_tags_are_skipped_unread) {
  flv_builder f;
  f.header().video(0, 5000).mp3(0, 40).script(bytes(300, 2)).video(20, 7000).mp3(26, 40);
  demuxer_on_memory t(f.data(), 2);
  const std::uint8_t* data;
  std::uint32_t size;
  int packets = 0;
  while (next_audio_packet(t.d, data, size, t.abort))
    ++packets;
  EXPECT_EQ(packets, 2);
  // Five headers and two audio tags of 41 bytes; the rest was skipped.
  EXPECT_EQ(t.mem->bytes_read, 5 * 15u + 2 * 41);
  EXPECT_EQ(t.mem->bytes_skipped, 5000u + 300 + 7000);
}

TEST(audio_packet, buffer_grows_in_64_byte_steps_and_never_shrinks) {
  flv_builder f;
  // Each tag's data is read with the next record's header (15 bytes), which confirms its size.
  f.header().mp3(0, 48).mp3(1, 99).mp3(2, 10).mp3(3, 128).mp3(4, 129);
  demuxer_on_memory t(f.data(), 2);
  const std::uint8_t* data;
  std::uint32_t size;
  const std::uint32_t capacities[] = {64, 128, 128, 192, 192};
  const std::uint32_t sizes[] = {48, 99, 10, 128, 129};
  const auto allocations = failing_heap::allocations();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(next_audio_packet(t.d, data, size, t.abort));
    EXPECT_EQ(t.d.packet.capacity, capacities[i]) << i;
    EXPECT_EQ(size, sizes[i]);
    EXPECT_EQ(data, t.d.packet.bytes.get() + 1);
  }
  EXPECT_EQ(failing_heap::allocations() - allocations, 3u);
}

TEST(audio_packet, truncated_last_tag_ends_quietly) {
  flv_builder f;
  f.header().mp3(0, 40).mp3(26, 40);
  bytes cut = f.data();
  cut.resize(cut.size() - 10);
  demuxer_on_memory t(cut, 2);
  // By the claimed size the second tag fits, so the shortage shows in the read itself, which gets
  // 31 of 41 bytes. The repeated call checks that the end is lasting.
  t.mem->claimed_size = f.size();  // a file shorter than it claims
  const std::uint8_t* data;
  std::uint32_t size;
  ASSERT_TRUE(next_audio_packet(t.d, data, size, t.abort));
  EXPECT_FALSE(next_audio_packet(t.d, data, size, t.abort));
  EXPECT_FALSE(next_audio_packet(t.d, data, size, t.abort));
  EXPECT_EQ(t.d.reader.position(), cut.size());
}

TEST(audio_packet, failed_buffer_allocation_is_out_of_memory_and_leaves_record_consistent) {
  flv_builder f;
  // The first tag leaves a capacity of 64; the second, 201 bytes, forces the growth that is made
  // to fail.
  f.header().mp3(0, 40).mp3(26, 200).mp3(52, 30);
  demuxer_on_memory t(f.data(), 2);
  const std::uint8_t* data;
  std::uint32_t size;
  ASSERT_TRUE(next_audio_packet(t.d, data, size, t.abort));

  failing_heap::fail_allocation(1);
  EXPECT_THROW(next_audio_packet(t.d, data, size, t.abort), std::bad_alloc);
  // Pointer and capacity have to be cleared together: with 64 left beside a null buffer, the next
  // tag of 31 bytes would seem to fit and be read into nothing.
  EXPECT_FALSE(t.d.packet.bytes);
  EXPECT_EQ(t.d.packet.capacity, 0u);

  // The tag whose buffer failed is lost; the stream goes on with the next.
  ASSERT_TRUE(next_audio_packet(t.d, data, size, t.abort));
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(t.d.packet.capacity, 64u);
}

TEST(audio_packet, host_exception_from_a_payload_read_passes_through) {
  flv_builder f;
  f.header().mp3(0, 40).mp3(26, 40);
  demuxer_on_memory t(f.data(), 2);
  t.mem->throw_on_read = 2;  // the first payload
  const std::uint8_t* data;
  std::uint32_t size;
  EXPECT_THROW(next_audio_packet(t.d, data, size, t.abort), exception_io);
  // The 9-byte file header and the 15 bytes before the payload are consumed; the read that threw
  // did not move the position. The call after it still yields a packet, so the exception does not
  // end the stream.
  EXPECT_EQ(t.d.reader.position(), 9u + 15);
  ASSERT_TRUE(next_audio_packet(t.d, data, size, t.abort));
  EXPECT_EQ(size, 40u);
}

}  // namespace
}  // namespace ostrandel::testing

namespace ostrandel::testing {
namespace {

TEST(audio_packet, a_payload_that_cannot_fit_in_the_file_allocates_nothing) {
  // 95 bytes of file, an audio tag declaring 16 MiB: the stream ends as a short read would.
  flv_builder f;
  // The second tag declares 16777215 bytes, but 50 follow.
  f.header().audio(0, {0x2F, 0xFF, 0xFB, 0x90, 0x64}).tag(8, 26, bytes(50, 0x2F), 0xFFFFFF);
  demuxer_on_memory t(f.data(), sound_format_mp3);
  // The reader has to know the file's size before a declared length can be held against it.
  t.d.reader.learn_size(t.abort);
  failing_heap::reset_largest_request();
  const std::uint8_t* data;
  std::uint32_t size;
  EXPECT_TRUE(next_audio_packet(t.d, data, size, t.abort));
  EXPECT_FALSE(next_audio_packet(t.d, data, size, t.abort));
  // The limit leaves room for small allocations along the way while ruling out a buffer of the
  // declared size.
  EXPECT_LT(failing_heap::largest_request(), 128u * 1024);
}

// Script tags met while playing are kept as news, each read alone as the header walks of seeks
// pass it; one whose size the next record shows to be damaged (that record lies inside what it
// claims, and names the size it has) is no news, and the reader reads on from that record.
TEST(audio_packet, script_tags_are_news_once_their_next_record_confirms_them) {
  const bytes mp3 = {0x2F, 0xFF, 0xFB, 0x90, 0x64, 0, 0, 0};
  const bytes script = amf::script(amf::ecma({amf::prop("title", amf::string("Song B"))}));
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "a damaged size" : "as written");
    flv_builder f;
    f.header().audio(0, mp3);
    const std::int64_t claimed = damaged ? std::int64_t(script.size() + 4 + 11 + mp3.size() + 2)
                                         : std::int64_t(script.size());
    f.tag(18, 0, script, claimed);
    const std::uint64_t after = f.size();
    f.audio(26, mp3).audio(52, mp3).audio(78, mp3).trailer();
    bytes b = f.data();
    // As its writer wrote it before the size was damaged, the next PreviousTagSize names the
    // script tag's true size.
    const bytes true_size = be32(static_cast<std::uint32_t>(11 + script.size()));
    std::copy(true_size.begin(), true_size.end(), b.begin() + static_cast<long>(after));
    host_with_decoder h;
    auto file = memory_file::make(b);
    opened_input d;
    open_on(d, *file);
    abort_callback_none abort;
    play_from_first_tag(d, abort);
    std::vector<std::uint32_t> played;
    for (audio_packet p; next_audio_packet(d, p, abort);)
      played.push_back(p.timestamp_ms);
    EXPECT_EQ(played, (std::vector<std::uint32_t>{0, 26, 52, 78}));
    std::vector<bytes> news;
    drain_script_news(d.news, [&](const std::uint8_t* data, std::uint32_t size) {
      news.emplace_back(data, data + size);
    });
    EXPECT_EQ(news, damaged ? std::vector<bytes>{} : std::vector<bytes>{script});
  }
}

}  // namespace
}  // namespace ostrandel::testing
