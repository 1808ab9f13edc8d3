#include "demux/seek.h"
#include "component/stream_decoder.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "demux/audio_packet.h"
#include "demux/tag_reader.h"
#include "tests/support/demuxer_fixture.h"
#include "tests/support/memory_sample_block.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/scripted_decoder.h"

namespace ostrandel::testing {
namespace {

constexpr std::uint64_t stretch = 262144;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// An FLV file that remembers where each tag record starts. Audio tags are numbered in order;
// an MP3 tag carries its number in its payload so that the packet read after a seek names it.
struct seek_file {
  struct record {
    std::uint64_t start;
    bool audio;
    std::uint32_t timestamp;
  };
  flv_builder f;
  std::vector<record> records;
  std::vector<std::size_t> audio;  // record number of each audio tag

  explicit seek_file(std::uint32_t data_offset = 9) { f.header(1, 5, data_offset); }

  // Padded past 15 bytes, so that a payload read shows in the byte counts.
  seek_file& mp3(std::uint32_t timestamp, std::uint32_t padding = 32) {
    const auto n = static_cast<std::uint32_t>(audio.size());
    return audio_tag(timestamp, bytes{0x2F, 0xFF, 0xFB, static_cast<std::uint8_t>(n >> 8),
                                      static_cast<std::uint8_t>(n)} +
                                    bytes(padding, 0x55));
  }
  // An audio tag with any data, for tags that the packet reader passes over.
  seek_file& audio_tag(std::uint32_t timestamp, const bytes& data) {
    audio.push_back(records.size());
    records.push_back({f.size(), true, timestamp});
    f.audio(timestamp, data);
    return *this;
  }
  seek_file& video(std::uint32_t size = 100) {
    records.push_back({f.size(), false, 0});
    f.video(0, size);
    return *this;
  }
  seek_file& script() {
    records.push_back({f.size(), false, 0});
    f.script(amf::script(amf::ecma({amf::prop("duration", amf::number(1))})));
    return *this;
  }

  std::uint64_t start(std::size_t n) const { return records[audio[n]].start; }
  std::uint32_t timestamp(std::size_t n) const { return records[audio[n]].timestamp; }
  // Tag headers from audio tag `from` up to and including audio tag `to`.
  std::size_t headers_between(std::size_t from, std::size_t to) const {
    return audio[to] - audio[from] + 1;
  }
  // The audio tag an index slot holds once walked: the first starting at or after the slot.
  std::size_t first_audio_from(std::uint64_t offset) const {
    std::size_t n = 0;
    while (start(n) < offset)
      ++n;
    return n;
  }
};

// Seeks as the instance seeks: the demultiplexer moves, then the player's decoder is reset. The
// stream is marked as not played once the decoder is obtained, so that a seek only lands: the
// pre-roll before the landing has its own tests (seek_start_test.cpp).
struct seek_rig : demuxer_on_memory {
  host_with_decoder h;
  stream_decoder playing;
  service_ptr<scripted_decoder> decoder = h.entry->decoder;

  explicit seek_rig(const seek_file& file, bool with_index = true, bool played = true)
      : demuxer_on_memory(file.f.data(), sound_format_mp3) {
    d.stream.setup.played = played;
    d.setups.start(d.stream.setup, d.reader.data_offset());
    playing.obtain(d, true, abort);
    d.stream.setup.played = false;
    if (with_index) give_seek_index(static_cast<std::uint32_t>((file.f.size() >> 18) + 2));
    decoder->calls.clear();
  }

  // Makes the running bitrate's counts non-zero: `bytes` fed, `samples` out.
  void count(std::uint32_t bytes, std::uint32_t samples) {
    if (!playing) return;
    const std::vector<std::uint8_t> payload(bytes);
    memory_sample_block out;
    decoder->outputs.push_back({samples, 44100});
    playing.decode(payload.data(), bytes, 0, 0, 0, out, abort);
    decoder->calls.clear();
  }

  // As the opening leaves a file: walked up to and including the first audio tag header.
  void walk_to_first_audio() {
    flv_tag h;
    while (d.reader.next(h, abort) && h.tag_type != tag_type_audio) {
    }
  }

  void clear_counts() {
    mem->reads = mem->skips = mem->seeks = 0;
    mem->bytes_read = mem->bytes_skipped = 0;
  }

  // Counters made non-zero and the decoder's record cleared, so that both show this seek.
  void seek(double seconds) {
    count(1234, 5678);
    clear_counts();
    seek_input(d, playing, seconds, abort);
  }

  // The number of the MP3 tag the next packet comes from; -1 at the end.
  int next_packet() {
    const std::uint8_t* data;
    std::uint32_t size;
    if (!next_audio_packet(d, data, size, abort)) return -1;
    return data[2] << 8 | data[3];
  }
};

// What every completed seek leaves: positioned on the record, the file there too, counters
// cleared, one decoder reset, and no read larger than a tag header.
void expect_landed_at(const seek_rig& r, std::uint64_t offset) {
  EXPECT_EQ(r.d.reader.position(), offset);
  EXPECT_EQ(r.d.reader.next_tag_at(), offset);
  EXPECT_EQ(r.mem->offset(), offset);
  EXPECT_EQ(r.playing.bytes_fed(), 0);
  EXPECT_EQ(r.playing.samples_out(), 0);
  EXPECT_EQ(r.decoder->calls, std::vector<std::string>{"reset"});
  EXPECT_EQ(r.mem->seeks, 2);
  EXPECT_LE(r.mem->bytes_read, tag_header_size * static_cast<std::uint64_t>(r.mem->reads));
}

struct landing_case {
  double seconds;
  std::size_t tag;          // the audio tag the seek lands on
  std::size_t next_packet;  // the MP3 tag the next packet comes from
};

// Each case on a freshly set up demuxer over `f`.
template <std::size_t n>
void expect_landings(const seek_file& f, const landing_case (&cases)[n]) {
  for (const landing_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seek to " << std::setprecision(17) << c.seconds);
    seek_rig r(f);
    r.seek(c.seconds);
    expect_landed_at(r, f.start(c.tag));
    EXPECT_EQ(r.next_packet(), static_cast<int>(c.next_packet));
  }
}

TEST(seek, lands_on_the_nearest_audio_tag_and_ties_go_to_the_later) {
  seek_file f;
  f.mp3(0).video().mp3(26).video().mp3(52).video();
  const landing_case cases[] = {
      {0.039, 2, 2},                                 // 13 ms from both
      {0.038, 1, 1},  {0.026, 1, 1}, {0.013, 1, 1},  // 13 from both
      {0.012, 0, 0},  {0.0, 0, 0},   {0.051, 2, 2},
      {0.065, 2, 2},  // past the last audio tag: the scan ends on the end of the data
      {3600.0, 2, 2},
  };
  expect_landings(f, cases);
}

TEST(seek, of_equal_timestamps_the_last_at_or_before_the_target_wins) {
  seek_file f;
  f.mp3(0).mp3(0).video().mp3(0).mp3(26).mp3(26).mp3(40);
  const landing_case cases[] = {
      {0.0, 2, 2},   {0.010, 2, 2},
      {0.013, 3, 3},  // the scan stops at the first tag after the target
      {0.026, 4, 4}, {0.032, 4, 4},
      {0.033, 5, 5},  // 7 ms from both
  };
  expect_landings(f, cases);
}

// Times compared and subtracted as unsigned 32-bit milliseconds, the target clamped to
// 4294967295 ms before the conversion keeps its low 32 bits.
TEST(seek, targets_are_clamped_and_compared_as_unsigned_32_bit) {
  seek_file f;
  f.mp3(0).mp3(0x80000000).mp3(0xFFFFFFFF);
  const landing_case cases[] = {
      {1e7, 2, 2},          // low 32 bits unclamped: 1410065408 ms, nearest the middle tag
      {4294967.296, 2, 2},  // low 32 bits unclamped: 0
      {4294967.295, 2, 2}, {inf, 2, 2}, {1e300, 2, 2},
      {805306.368, 0, 0},   // 0x30000000: signed, the two later tags would count as before it
      {1610612.736, 1, 1},  // 0x60000000
  };
  expect_landings(f, cases);
}

TEST(seek, seconds_become_milliseconds_by_truncation) {
  seek_file f;
  f.mp3(1).mp3(2);
  const landing_case cases[] = {
      {0.0019, 0, 0},  // 1.9 ms is 1 ms: rounded it would be 2
      {0.0015, 0, 0},
      {0.0021, 1, 1},
  };
  expect_landings(f, cases);
}

// A time before the start means the start: every such target lands where 0 does, also with
// the index filled by playing the file through.
TEST(seek, negative_and_nan_targets_land_where_zero_lands) {
  seek_file f;
  f.mp3(0).mp3(0).mp3(26).video().mp3(1000);
  const double targets[] = {-0.0, -0.0004, -0.001, -1.0, -4294967.296, -1e300, -inf, nan, -nan};
  for (bool played_through : {false, true}) {
    SCOPED_TRACE(played_through ? "index filled" : "fresh");
    seek_rig zero(f);
    if (played_through) {
      while (zero.next_packet() >= 0) {
      }
    }
    zero.seek(0.0);
    expect_landed_at(zero, f.start(1));
    for (double target : targets) {
      SCOPED_TRACE(::testing::Message() << "seek to " << target);
      seek_rig r(f);
      if (played_through) {
        while (r.next_packet() >= 0) {
        }
      }
      r.seek(target);
      expect_landed_at(r, f.start(1));
      EXPECT_EQ(r.mem->reads, zero.mem->reads);
      EXPECT_EQ(r.next_packet(), 1);
    }
  }
}

// The nearness rule counts every audio tag, also those the packet reader passes over; the next
// packet is then the first usable one after.
TEST(seek, a_recording_that_starts_late_seeks_like_one_shifted_to_zero) {
  constexpr std::uint32_t late = 3600000;
  seek_file at_zero, at_late;
  for (std::uint32_t i = 0; i < 40; ++i) {
    at_zero.mp3(26 * i).video();
    at_late.mp3(late + 26 * i).video();
  }
  for (double seconds : {0.0, 0.012, 0.013, 0.5, 0.52, 1.0, 100.0, -1.0, nan, inf}) {
    SCOPED_TRACE(seconds);
    seek_rig zero(at_zero), shifted(at_late);
    shifted.d.stream.first_audio_ms = shifted.d.stream.time_zero_ms = late;  // as opened
    zero.seek(seconds);
    shifted.seek(seconds);
    EXPECT_EQ(shifted.next_packet(), zero.next_packet());
  }
}

TEST(seek, lands_on_audio_tags_the_packet_reader_passes_over) {
  seek_file f;
  f.mp3(0)
      .audio_tag(26, {0x2F, 0x00, 0x00, 0, 0})  // no frame sync
      .audio_tag(26, {})                        // empty
      .mp3(30)
      .mp3(60);
  const landing_case cases[] = {
      {0.026, 2, 3},
      {0.020, 1, 3},  // 6 ms after the target against 20 before it
      {0.012, 0, 0},
      {0.029, 3, 3},
  };
  expect_landings(f, cases);
}

// The first audio tag lies after the target: the index walk keeps DataOffset and the scan
// decides between it and that first tag; the next packet is that tag either way.
TEST(seek, target_before_the_first_audio_tag) {
  seek_file f(13);
  f.script().video().mp3(100).video().mp3(126);
  struct {
    double seconds;
    bool on_first_tag;
  } cases[] = {{0.0, false},  {0.020, false}, {0.049, false},
               {0.050, true}, {0.060, true},  {-3.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seek to " << c.seconds);
    seek_rig r(f);
    r.walk_to_first_audio();
    ASSERT_EQ(r.d.index[0].timestamp_ms, 100u);
    r.seek(c.seconds);
    expect_landed_at(r, c.on_first_tag ? f.start(0) : 13);
    EXPECT_EQ(r.mem->reads, 3);  // script, video, first audio tag: from DataOffset
    EXPECT_EQ(r.next_packet(), 0);
    EXPECT_EQ(r.next_packet(), 1);
  }
}

TEST(seek, without_an_index_every_seek_scans_from_data_offset) {
  seek_file f(13);
  f.mp3(0).video().mp3(26).mp3(52).mp3(78);
  seek_rig r(f, false, false);  // formats that are not played have no decoder
  for (int round = 0; round < 2; ++round) {
    r.seek(0.05);
    EXPECT_EQ(r.mem->reads, 4);
    EXPECT_EQ(r.d.reader.position(), f.start(2));
    EXPECT_EQ(r.d.reader.next_tag_at(), f.start(2));
    EXPECT_EQ(r.mem->offset(), f.start(2));
    EXPECT_EQ(r.playing.bytes_fed(), 0);
    EXPECT_EQ(r.playing.samples_out(), 0);
    EXPECT_EQ(r.next_packet(), 2);
    EXPECT_EQ(r.next_packet(), 3);
  }
  EXPECT_TRUE(r.decoder->calls.empty());
}

TEST(seek, unseekable_file_is_refused_before_anything_changes) {
  seek_file f;
  f.mp3(0).mp3(26).mp3(52);
  seek_rig r(f);
  r.walk_to_first_audio();
  r.mem->seekable = false;
  r.count(11, 22);
  r.clear_counts();
  const std::uint64_t position = r.d.reader.position(), next_tag = r.d.reader.next_tag_at();
  const seek_index_entry slot0 = r.d.index[0];

  try {
    seek_input(r.d, r.playing, 0.04, r.abort);
    FAIL() << "no exception";
  } catch (const exception_io_object_not_seekable& e) {
    EXPECT_STREQ(e.what(), "Object is not seekable");
  }
  EXPECT_EQ(r.d.reader.position(), position);
  EXPECT_EQ(r.d.reader.next_tag_at(), next_tag);
  EXPECT_EQ(r.mem->offset(), position);
  EXPECT_EQ(r.playing.bytes_fed(), 11);
  EXPECT_EQ(r.playing.samples_out(), 22);
  EXPECT_EQ(r.mem->reads + r.mem->skips + r.mem->seeks, 0);
  EXPECT_TRUE(r.decoder->calls.empty());
  EXPECT_EQ(r.d.index[0].position, slot0.position);
  EXPECT_EQ(r.d.index[1].position, 0u);
  // Playback goes on where it was: past the first audio tag, whose header had been read.
  EXPECT_EQ(r.next_packet(), 1);
}

// A host failure passes through: from the first seek nothing has changed; later the position
// is where the scan stopped and the counters and decoder are untouched. A later seek recovers.
// Each case starts as an opening leaves the file, so that the first seek's target differs
// from where the demuxer stands.
TEST(seek, host_failures_pass_through_and_leave_the_scan_position) {
  seek_file f;
  f.mp3(0).video().mp3(26).mp3(52).mp3(78);
  const std::uint64_t video = f.records[1].start;
  const std::uint64_t after_first = f.start(0) + tag_header_size;
  struct {
    const char* what;
    int read, skip, seek;
    std::uint64_t position, next_tag;
  } cases[] = {
      {"first seek", 0, 0, 1, after_first, video},
      {"second header read", 2, 0, 0, video, video},
      {"first payload skip", 0, 1, 0, after_first, video},
      {"second payload skip", 0, 2, 0, video + tag_header_size, f.start(1)},
      {"last seek", 0, 0, 2, f.start(2) + tag_header_size, f.start(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seek_rig r(f);
    r.walk_to_first_audio();
    r.clear_counts();
    r.count(11, 22);
    r.mem->throw_on_read = c.read;
    r.mem->throw_on_skip = c.skip;
    r.mem->throw_on_seek = c.seek;
    try {
      seek_input(r.d, r.playing, 0.039, r.abort);
      FAIL() << "no exception";
    } catch (const exception_io& e) {
      EXPECT_STREQ(e.what(), injected_failure);
    }
    EXPECT_EQ(r.d.reader.position(), c.position);
    EXPECT_EQ(r.d.reader.next_tag_at(), c.next_tag);
    EXPECT_EQ(r.playing.bytes_fed(), 11);
    EXPECT_EQ(r.playing.samples_out(), 22);
    EXPECT_TRUE(r.decoder->calls.empty());
    if (c.seek == 1) {
      EXPECT_EQ(r.mem->reads + r.mem->skips, 0);
      EXPECT_EQ(r.mem->offset(), after_first);
    }

    r.mem->throw_on_read = r.mem->throw_on_skip = r.mem->throw_on_seek = 0;
    r.seek(0.039);
    expect_landed_at(r, f.start(2));
    EXPECT_EQ(r.next_packet(), 2);
  }
}

// A long file, audio and video interleaved with large payloads, walked as an opening leaves
// it: only slot 0 of the index is filled.
struct long_file_rig {
  seek_file f;
  std::unique_ptr<seek_rig> r;

  long_file_rig() {
    for (std::uint32_t i = 0; i < 600; ++i)
      f.video(1500).mp3(i * 26, 1200);
    r = std::make_unique<seek_rig>(f);
    r->walk_to_first_audio();
  }

  std::uint32_t filled_slots() const {
    std::uint32_t k = 0;
    while (k < r->d.index.size() && r->d.index[k].position != 0)
      ++k;
    return k;
  }
  // Every filled slot holds the first audio tag at or after its start; the rest are empty.
  void expect_index_up_to(std::uint32_t filled) const {
    for (std::uint32_t k = 0; k < r->d.index.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "slot " << k);
      if (k < filled) {
        const std::size_t n = f.first_audio_from(k * stretch);
        EXPECT_EQ(r->d.index[k].position, f.start(n));
        EXPECT_EQ(r->d.index[k].timestamp_ms, f.timestamp(n));
      } else {
        EXPECT_EQ(r->d.index[k].position, 0u);
      }
    }
  }
  // The slot an index walk for `target_ms` stops on: the last whose tag is at or before it.
  std::size_t indexed_tag_for(std::uint32_t target_ms) const {
    std::size_t n = 0;
    for (std::uint32_t k = 0; k < filled_slots(); ++k) {
      const std::size_t held = f.first_audio_from(k * stretch);
      if (f.timestamp(held) > target_ms) break;
      n = held;
    }
    return n;
  }
};

TEST(seek, reads_tag_headers_only_and_reuses_the_index) {
  long_file_rig l;
  seek_rig& r = *l.r;
  ASSERT_GT(l.f.f.size(), 6 * stretch);
  ASSERT_EQ(l.filled_slots(), 1u);

  // 8.0 s: tags at 7982 and 8008 ms, the later nearer. Walked from slot 0, the first audio tag.
  r.seek(8.0);
  expect_landed_at(r, l.f.start(308));
  const int first_reads = r.mem->reads;
  const std::uint64_t first_bytes = r.mem->bytes_read;
  EXPECT_EQ(first_reads, static_cast<int>(l.f.headers_between(0, 308)));
  EXPECT_EQ(first_bytes, tag_header_size * first_reads);
  const std::uint32_t filled = static_cast<std::uint32_t>(l.f.start(308) >> 18) + 1;
  EXPECT_EQ(l.filled_slots(), filled);
  l.expect_index_up_to(filled);
  RecordProperty("header_reads_first_8000ms", first_reads);
  EXPECT_EQ(r.next_packet(), 308);
  EXPECT_EQ(r.next_packet(), 309);

  // Again, and to another time in the same stretch: from the slot at or before the target.
  for (double seconds : {8.0, 7.9}) {
    SCOPED_TRACE(::testing::Message() << "seek to " << seconds);
    const auto target_ms = static_cast<std::uint32_t>(seconds * 1000);
    const std::size_t expected = (target_ms + 13) / 26;
    r.seek(seconds);
    expect_landed_at(r, l.f.start(expected));
    EXPECT_EQ(r.mem->reads,
              static_cast<int>(l.f.headers_between(l.indexed_tag_for(target_ms), expected)));
    EXPECT_LT(r.mem->reads, first_reads / 4);
    EXPECT_EQ(r.mem->bytes_read, tag_header_size * r.mem->reads);
    EXPECT_EQ(r.next_packet(), static_cast<int>(expected));
    EXPECT_EQ(l.filled_slots(), filled);
    RecordProperty("header_reads_again_" + std::to_string(target_ms) + "ms", r.mem->reads);
  }

  // Beyond the indexed part: walked on from the last filled slot, filling the rest.
  r.seek(12.0);
  const std::size_t last_indexed = l.f.first_audio_from((filled - 1) * stretch);
  expect_landed_at(r, l.f.start(462));  // 12012 ms
  RecordProperty("header_reads_beyond_12000ms", r.mem->reads);
  EXPECT_EQ(r.mem->reads, static_cast<int>(l.f.headers_between(last_indexed, 462)));
  EXPECT_EQ(r.mem->bytes_read, tag_header_size * r.mem->reads);
  l.expect_index_up_to(static_cast<std::uint32_t>(l.f.start(462) >> 18) + 1);

  // And back to the start, with the index in hand.
  r.seek(0.0);
  expect_landed_at(r, l.f.start(0));
  EXPECT_EQ(r.mem->reads, static_cast<int>(l.f.headers_between(0, 1)));
  EXPECT_EQ(r.next_packet(), 0);
}

}  // namespace
}  // namespace ostrandel::testing
