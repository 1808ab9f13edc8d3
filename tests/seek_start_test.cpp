// Where a seek starts decoding (the landing, the target's tag and the pre-roll before it), and
// what the instance then plays of what the decoder gives.
#include "component/seek_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "component/block_front.h"
#include "component/seek_trim.h"
#include "demux/audio_packet.h"
#include "demux/seek.h"
#include "demux/speex_packet.h"
#include "tests/support/flv_builder.h"
#include "tests/support/memory_sample_block.h"
#include "tests/support/opening_fixture.h"

namespace ostrandel::testing {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// An AAC stream opened as the player opens it: a sequence header at 0 (48 kHz: frames of 21.3 ms,
// so that the tag before lies a frame back), then a frame every 20 ms from 0 on, each after a
// video tag; each frame's payload carries its number.
struct aac_stream {
  flv_builder f;
  std::vector<std::uint64_t> frame_at;  // record of each frame's tag
  host_with_decoder host;
  service_ptr<memory_file> file;
  opened_input d;
  abort_callback_none abort;

  // Frame i at start_ms + 20 i, unless `times` says otherwise.
  explicit aac_stream(
      std::uint32_t frames,
      const std::function<void(flv_builder&, int)>& between = [](flv_builder& b,
                                                                 int) { b.video(0, 200); },
      std::uint32_t start_ms = 0, const std::vector<std::uint32_t>& times = {}) {
    f.header();
    f.aac(start_ms, 0, {0x11, 0x90});
    for (std::uint32_t i = 0; i < frames; ++i) {
      between(f, static_cast<int>(i));
      frame_at.push_back(f.size());
      f.aac(i < times.size() ? times[i] : start_ms + 20 * i, 1,
            {static_cast<std::uint8_t>(i), 0x21, 0x10});
    }
    file = memory_file::make(f.data());
    open_on(d, *file);
  }
  // The number of the frame the next payload comes from; -1 at the end.
  int next_frame() {
    const std::uint8_t* data;
    std::uint32_t size;
    return next_audio_packet(d, data, size, abort) ? data[0] : -1;
  }
  std::size_t frame_of(std::uint64_t record) const {
    for (std::size_t i = 0; i < frame_at.size(); ++i)
      if (frame_at[i] == record) return i;
    return SIZE_MAX;
  }
};

TEST(seek_start, aac_starts_a_frame_before_the_one_holding_the_target) {
  struct {
    double seconds;
    std::size_t landing, target, from;
  } cases[] = {
      {0.045, 2, 2, 1},  // the landing holds the target
      {0.050, 3, 2, 1},  // a tie: the landing is the later tag, the target in the one before
      {0.051, 3, 2, 1},
      // A tag at the target: its frame may start up to grid_reach_ms after its time, the one
      // before holds the target then.
      {0.060, 3, 2, 1},
      {0.062, 3, 3, 2},
      {0.199, 9, 9, 8},  // past the end: the last
      {inf, 9, 9, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seek to " << c.seconds);
    aac_stream s(10);
    const seek_start start = start_seek(s.d, c.seconds, s.abort);
    EXPECT_EQ(s.frame_of(start.landing), c.landing);
    EXPECT_EQ(s.frame_of(start.target_tag), c.target);
    EXPECT_EQ(s.frame_of(start.from), c.from);
    EXPECT_EQ(start.target_ms, c.seconds * 1000);
    EXPECT_EQ(s.d.reader.position(), start.from);
    EXPECT_EQ(s.file->offset(), start.from);
    EXPECT_EQ(s.next_frame(), static_cast<int>(c.from));
    EXPECT_EQ(s.next_frame(), static_cast<int>(c.from + 1));
  }
}

// The target's tag is the last at or before the target whose payload is fed.
TEST(seek_start, the_targets_tag_is_one_whose_payload_is_fed) {
  aac_stream s(10, [](flv_builder& b, int i) {
    b.video(0, 50);
    if (i == 3) b.aac(50, 0, {0x11, 0x90});  // a sequence header at 50 ms, after frame 2
    if (i == 3) b.audio(50, {});             // and an audio tag of no data
  });
  const seek_start start = start_seek(s.d, 0.054, s.abort);
  EXPECT_EQ(s.frame_of(start.landing), SIZE_MAX);  // the sequence header, 4 ms away
  EXPECT_EQ(s.frame_of(start.target_tag), 2u);
  EXPECT_EQ(s.frame_of(start.from), 1u);
  EXPECT_EQ(s.next_frame(), 1);
}

// Tags with no payload fill the stretch the codec's reach would walk: the walk from the index
// slot finds no frame before the target's, and goes again from the stream's first tag.
TEST(seek_start, walks_from_the_first_tag_when_the_reach_finds_too_little) {
  aac_stream s(6,
               [](flv_builder& b, int i) {
                 if (i != 5) return;
                 b.video(0, 300000);  // past the first index slot
                 for (std::uint32_t t = 100; t < 1000; t += 20)
                   b.audio(t, {});
               },
               0, {0, 20, 40, 60, 80, 1000});
  ASSERT_GT(s.d.reader.known_size(), std::uint64_t{1} << 18);
  const seek_start start = start_seek(s.d, 1.002, s.abort);
  EXPECT_EQ(s.frame_of(start.target_tag), 5u);
  EXPECT_EQ(s.frame_of(start.from), 4u);
  EXPECT_EQ(s.next_frame(), 4);
  EXPECT_EQ(s.next_frame(), 5);
}

// A last tag the file cuts short is passed over by the packet reader: it holds no target.
TEST(seek_start, a_last_tag_cut_short_holds_no_target) {
  host_with_decoder host;
  flv_builder f;
  f.header().aac(0, 0, {0x11, 0x90});  // 48 kHz, as aac_stream
  std::vector<std::uint64_t> frame_at;
  for (std::uint8_t i = 0; i < 5; ++i) {
    frame_at.push_back(f.size());
    f.aac(20u * i, 1, {i, 0x21, 0x10});
  }
  bytes cut = f.data();
  cut.pop_back();
  auto file = memory_file::make(cut);
  file->size_known = false;
  opened_input d;
  open_on(d, *file);
  abort_callback_none abort;
  const seek_start start = start_seek(d, 0.085, abort);
  EXPECT_EQ(start.landing, frame_at[4]);
  EXPECT_EQ(start.target_tag, frame_at[3]);
  EXPECT_EQ(start.from, frame_at[2]);
}

// A host that reads at most 91 bytes at a time. The read of a Speex header tag's data with the
// next header after it (77 + 15 bytes) comes short inside that header, and playback takes that
// as the end of the data, as it takes every short read. A script tag kept as news is read alone,
// as the header walks of seeks and the index pass it: its short read ends nothing. Either way a
// seek to the start plays what playing from the start plays, though the landing walk, reading
// headers only, finds the PCM tag after.
TEST(seek_start, plays_nothing_past_where_a_short_read_ended_playback) {
  std::uint8_t header[speex_header_size];
  make_speex_header(1, 1, header);
  bytes speex(1 + speex_header_size, 0xB2);  // the header byte, then the Speex header
  std::copy(header, header + speex_header_size, speex.begin() + 1);
  bytes pcm(41, 0x5A);
  pcm[0] = 0x00;  // PCM, 5.5 kHz, 8-bit mono
  const bytes news =
      amf::script(amf::ecma({amf::prop("title", amf::string(std::string(50, 't')))}));
  ASSERT_GT(news.size() + tag_header_size, 91u);
  ASSERT_LE(news.size(), 91u);
  struct {
    const char* what;
    flv_builder file;
    bool played_in_short_reads;
    bool lands_after_the_end;  // on the last PCM tag, past where a short read ended playback
  } cases[] = {
      {"a speex header tag", flv_builder().header().audio(0, speex), false, true},
      {"a script tag kept as news", flv_builder().header().audio(0, pcm).script(news), true, false},
  };
  for (auto& c : cases) {
    const std::uint64_t pcm_at = c.file.size();
    c.file.audio(0, pcm).trailer();
    for (const std::uint32_t limit : {0u, 91u}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", reads of at most " << limit);
      host_with_decoder host;
      auto file = memory_file::make(c.file.data());
      file->size_known = false;
      file->read_limit = limit;
      opened_input d;
      open_on(d, *file);
      abort_callback_none abort;
      play_from_first_tag(d, abort);
      std::vector<std::uint64_t> from_start;
      for (audio_packet p; next_audio_packet(d, p, abort);)
        from_start.push_back(p.record_at);
      EXPECT_EQ(!from_start.empty() && from_start.back() == pcm_at,
                limit == 0 || c.played_in_short_reads);
      const seek_start start = start_seek(d, -inf, abort);
      if (c.lands_after_the_end) {
        EXPECT_EQ(start.landing, pcm_at);
      }
      std::vector<std::uint64_t> after_seek;
      for (audio_packet p; next_audio_packet(d, p, abort);)
        after_seek.push_back(p.record_at);
      EXPECT_EQ(after_seek, from_start);
    }
  }
}

// The landing is seek_demuxer's, whatever the pre-roll walk does afterwards.
TEST(seek_start, the_landing_is_the_demultiplexers) {
  for (double seconds : {0.0, 0.013, 0.05, 0.077, 0.18, 1.0}) {
    SCOPED_TRACE(seconds);
    aac_stream a(10), b(10);
    seek_demuxer(b.d, seconds, b.abort);
    EXPECT_EQ(start_seek(a.d, seconds, a.abort).landing, b.d.reader.position());
  }
}

TEST(seek_start, never_before_the_streams_first_tag) {
  struct {
    double seconds, target_ms;
  } cases[] = {{0.0, 0}, {0.005, 5}, {-1.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    aac_stream s(10);
    const seek_start start = start_seek(s.d, c.seconds, s.abort);
    EXPECT_EQ(s.frame_of(start.landing), 0u);
    EXPECT_EQ(s.frame_of(start.target_tag), 0u);
    EXPECT_EQ(start.target_ms, c.target_ms);
    // Before frame 0 there is only the sequence header, which is not fed: from frame 0.
    EXPECT_EQ(s.frame_of(start.from), 0u);
    EXPECT_EQ(s.next_frame(), 0);
  }
}

// Time zero is the first audio tag's timestamp; the target counts from there.
TEST(seek_start, a_late_start_counts_from_the_first_audio_tag) {
  const auto video = [](flv_builder& b, int) { b.video(0, 50); };
  aac_stream s(10, video), late(10, video, 5000);
  const seek_start a = start_seek(s.d, 0.07, s.abort), b = start_seek(late.d, 0.07, late.abort);
  EXPECT_EQ(b.target_ms, 5070.0);
  EXPECT_EQ(late.frame_of(b.from), s.frame_of(a.from));
  EXPECT_EQ(late.frame_of(b.target_tag), s.frame_of(a.target_tag));
  EXPECT_EQ(late.frame_of(b.landing), s.frame_of(a.landing));
}

// A zero-filled stretch inside the pre-roll is crossed as playback crosses it.
TEST(seek_start, crosses_damage_that_playback_crosses) {
  aac_stream s(10, [](flv_builder& b, int i) {
    if (i == 2) b.raw(bytes(300, 0));  // between frames 1 and 2
    b.video(0, 50);
  });
  const seek_start start = start_seek(s.d, 0.045, s.abort);
  EXPECT_EQ(s.frame_of(start.from), 1u);
  EXPECT_EQ(s.next_frame(), 1);
  EXPECT_EQ(s.next_frame(), 2);
}

// Damage the reader cannot cross (more than it searches) lies between the index slot the walk
// starts from and the landing, which a later slot reached: decoding starts at the landing.
TEST(seek_start, never_reads_back_past_damage_it_cannot_cross) {
  aac_stream s(6, [](flv_builder& b, int i) {
    if (i == 3) b.raw(bytes(resync_search_bytes + 4096, 0x00));
    b.video(0, 50);
  });
  // As an earlier walk of the other side of the damage would have left the index: frame 3 at
  // 60 ms recorded in its slot, with the clock as it stood before it.
  stream_clock clock;
  clock.advance(20, false);
  clock.advance(40, false);
  s.d.index.record(s.frame_at[3], 60, clock);
  ASSERT_EQ(s.d.index.last_at_or_before(60, 0).position, s.frame_at[3]);
  const seek_start start = start_seek(s.d, 0.085, s.abort);
  EXPECT_EQ(s.frame_of(start.landing), 4u);
  EXPECT_EQ(start.from, start.landing);
  EXPECT_EQ(start.target_tag, start.landing);
  EXPECT_EQ(s.next_frame(), 4);
}

// Nothing is decoded of a stream that is not played: the seek only lands.
TEST(seek_start, a_stream_that_is_not_played_only_lands) {
  aac_stream s(10);
  s.d.stream.setup.played = false;
  const std::uint64_t reads_before = s.file->reads;
  const seek_start start = start_seek(s.d, 0.05, s.abort);
  aac_stream t(10);
  const std::uint64_t t_reads = t.file->reads;
  seek_demuxer(t.d, 0.05, t.abort);
  EXPECT_EQ(start.from, start.landing);
  EXPECT_EQ(s.file->reads - reads_before, t.file->reads - t_reads);
}

// A host failure in the pre-roll walk passes through, and the decoder is left alone.
TEST(seek_start, a_host_failure_in_the_walk_passes_through_and_the_decoder_stays) {
  aac_stream s(10);
  s.host.decoder().calls.clear();
  // The landing walk reads each tag's header and first byte; the pre-roll walk comes after.
  aac_stream probe(10);
  const int before = probe.file->reads;
  seek_demuxer(probe.d, 0.15, probe.abort);
  s.file->throw_on_read = s.file->reads + (probe.file->reads - before) + 1;
  EXPECT_THROW(seek_input(s.d, s.d.decoder, 0.15, s.abort), exception_io);
  EXPECT_TRUE(s.host.decoder().calls.empty());
}

// What the scripted packet decoder is told by a seek, in order.
std::vector<std::string> calls_after_seek(aac_stream& s, double seconds) {
  s.host.decoder().calls.clear();
  seek_input(s.d, s.d.decoder, seconds, s.abort);
  return s.host.decoder().calls;
}

TEST(seek_start, the_decoder_is_reset_then_told_of_pre_roll) {
  const std::string pre_roll = "property " + std::to_string(decoder_property_pre_roll.data1);
  aac_stream s(10);
  EXPECT_EQ(calls_after_seek(s, 0.05), (std::vector<std::string>{"reset", pre_roll + " 1"}));
  // From the first frame on: no pre-roll payload is fed, and nothing is said.
  EXPECT_EQ(calls_after_seek(s, 0.0), (std::vector<std::string>{"reset"}));
}

// The running bitrate counts what is played: nothing of the payloads before the target's tag,
// of the target's the share of its samples that are played.
TEST(seek_start, only_what_is_played_counts_for_the_running_bitrate) {
  aac_stream s(10);
  seek_input(s.d, s.d.decoder, 0.055, s.abort);  // 15 ms into frame 2, landing on 3
  s.host.decoder().outputs.assign(10, scripted_output{1000, 40000});  // 25 ms a frame
  memory_sample_block block;
  const std::uint8_t* data;
  std::uint32_t size;
  ASSERT_TRUE(next_audio_packet(s.d, data, size, s.abort));  // frame 1
  EXPECT_FALSE(s.d.decoder.decode(data, size, s.d.reader.next_tag_at(),
                                  s.d.reader.clock().last_stream, s.d.stream.time_zero_ms, block,
                                  s.abort));
  EXPECT_EQ(s.d.decoder.bytes_fed(), 0);
  ASSERT_TRUE(next_audio_packet(s.d, data, size, s.abort));  // frame 2
  ASSERT_TRUE(s.d.decoder.decode(data, size, s.d.reader.next_tag_at(),
                                 s.d.reader.clock().last_stream, s.d.stream.time_zero_ms, block,
                                 s.abort));
  EXPECT_EQ(block.sample_count(), 400u);  // from 15 ms in: sample 600 on
  EXPECT_EQ(block.samples()[0], 600.0f);
  EXPECT_EQ(s.d.decoder.samples_out(), 400);
  EXPECT_EQ(s.d.decoder.bytes_fed(), static_cast<std::int32_t>(size * 400 / 1000));
  ASSERT_TRUE(next_audio_packet(s.d, data, size, s.abort));  // frame 3, whole
  ASSERT_TRUE(s.d.decoder.decode(data, size, s.d.reader.next_tag_at(),
                                 s.d.reader.clock().last_stream, s.d.stream.time_zero_ms, block,
                                 s.abort));
  EXPECT_EQ(block.sample_count(), 1000u);
  EXPECT_EQ(s.d.decoder.samples_out(), 1400);
  EXPECT_EQ(s.d.decoder.bytes_fed(), static_cast<std::int32_t>(size * 400 / 1000 + size));
}

TEST(seek_trim, drops_what_lies_before_the_target) {
  // Tag records: the target's at 1000, ending at 1100; the landing at 1100.
  const seek_start start{500, 1100, 1000, 40.0};
  struct {
    const char* what;
    std::uint64_t tag_end;
    std::uint32_t tag_ms, count, rate;
    std::uint32_t dropped;
    bool still_active;
  } cases[] = {
      {"a tag before the target's, whole", 1000, 20, 500, 44100, 500, true},
      {"nothing decoded yet", 1000, 20, 0, 44100, 0, true},
      {"into the target's tag", 1100, 30, 1024, 44100, 441, false},
      {"to the nearest sample", 1100, 30, 1024, 22050, 221, false},  // 220.5
      {"the target on the tag's first sample", 1100, 40, 1024, 44100, 0, false},
      {"past the tag's samples", 1100, 10, 1024, 44100, 1024, true},
      {"half a sample short of its end", 1100, 30, 441, 44100, 441, true},
      {"a rate of 0", 1100, 30, 1024, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seek_trim t;
    t.start(start, {});
    EXPECT_EQ(t.to_drop(c.tag_end, c.tag_ms, c.count, c.rate), c.dropped);
    EXPECT_EQ(t.active(), c.still_active);
  }
  // Once a sample is played, nothing more is dropped; a tag after the target drops nothing.
  seek_trim t;
  t.start(start, {});
  EXPECT_EQ(t.to_drop(1100, 10, 20, 1000), 20u);
  EXPECT_EQ(t.to_drop(1200, 60, 100, 1000), 0u);
  EXPECT_FALSE(t.active());
  EXPECT_EQ(t.to_drop(1000, 0, 100, 1000), 0u);
  // Past any time, and from the start.
  seek_trim end;
  end.start({500, 1100, 1000, inf}, {});
  EXPECT_EQ(end.to_drop(1100, 30, 1024, 44100), 1024u);
  EXPECT_EQ(end.to_drop(1100, 30, 1024, 0), 1024u);
  end.clear();
  EXPECT_EQ(end.to_drop(1000, 30, 1024, 44100), 0u);
}

// MP3 at 44.1 kHz: frame k starts at k x 26.1224 ms, its tag at that time to the millisecond.
TEST(seek_trim, on_the_frame_grid_a_payload_lies_where_its_frames_do) {
  struct {
    const char* what;
    double ms;
    std::uint32_t count, rate;
    double place;
  } cases[] = {
      {"a tag rounded up", 1228, 1152, 44100, 47 * 1152},              // 1227.76 ms
      {"a tag rounded down", 1306, 1152, 44100, 50 * 1152},            // 1306.12 ms
      {"a tag cut to the millisecond", 1201, 1152, 44100, 46 * 1152},  // 1201.63 ms
      {"within the reach of a restart's time", 1229.5, 1152, 44100, 47 * 1152},
      {"past the reach: off the grid, to the nearest sample", 1240, 1152, 44100, 54684},
      {"nothing decoded: to the nearest sample", 1228, 0, 44100, 54155},
      {"a rate of 0", 1228, 1152, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sample_place(c.ms, c.count, c.rate), c.place) << c.what;
}

// The whole decode's sample round(seconds x rate), against the payload's place on the grid, from
// time zero: the issue of whole milliseconds, which put a seek to 1.246 s 11 samples early.
TEST(seek_trim, on_the_frame_grid_the_target_is_a_sample_of_the_whole_decode) {
  struct {
    const char* what;
    double zero_ms, tag_ms, target_s;
    std::uint32_t dropped;
    bool still_active;
  } cases[] = {
      {"into a frame whose tag is rounded up", 0, 1228, 1.246, 54949 - 47 * 1152, false},
      {"from a late time zero", 3600015, 3600015 + 1228, 1.246, 54949 - 47 * 1152, false},
      {"the frame's first sample", 0, 1228, 47 * 1152 / 44100.0, 0, false},
      {"its last sample", 0, 1228, (48 * 1152 - 1) / 44100.0, 1151, false},
      {"the next frame's first", 0, 1228, 48 * 1152 / 44100.0, 1152, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const seek_start start{500, 1100, 1000, c.zero_ms + c.target_s * 1000};
    seek_trim t;
    t.start(start, {c.zero_ms, true, 0});
    EXPECT_EQ(t.to_drop(1100, c.tag_ms, 1152, 44100), c.dropped);
    EXPECT_EQ(t.active(), c.still_active);
  }
}

// A session at 22.05 kHz recorded after 217 AAC frames at 44.1 kHz (nginx-rtmp's record_append
// of a re-publish): its frames lie end to end from where those before it end, 5038.73 ms, not
// on a grid from time zero; its tags are cut to the millisecond from the 5038 ms it was given.
TEST(seek_trim, a_stretch_that_lays_its_own_grid_counts_the_target_from_it) {
  const double grid_ms = 217 * 1024 / 44.1;
  struct {
    const char* what;
    std::optional<double> grid_ms;
    double tag_ms, target_ms;
    std::uint32_t dropped;
  } cases[] = {
      {"a tenth of a second in: its third frame, 2205 samples in", grid_ms, 5130, grid_ms + 100,
       2205 - 2048},
      {"its first frame's first sample", grid_ms, 5038, grid_ms, 0},
      {"the same on time zero's grid: off it, by the tag's time", std::nullopt, 5130, grid_ms + 100,
       192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seek_trim t;
    t.start({500, 1100, 1000, c.target_ms}, {0, true, 0});
    EXPECT_EQ(t.to_drop(1100, c.tag_ms, 1024, 22050, 0, c.grid_ms), c.dropped);
  }
}

// Opus at 48 kHz, a pre-skip of 312, packets of 960 samples 20 ms apart from time zero at 0: the
// whole decode's sample n lies at stream time (n + 312) / 48 ms.
TEST(seek_trim, a_pre_skip_puts_the_target_after_its_tags_time) {
  struct {
    const char* what;
    double target_s, tag_ms;
    std::uint32_t count, lead, dropped;
    bool still_active;
  } cases[] = {
      {"into a packet after the stretch's start", 1.0, 1000, 960, 0, 312, false},
      {"its first sample", (1000 * 48 - 312) / 48000.0, 1000, 960, 0, 0, false},
      {"time zero's packet, its pre-skip dropped before", 0.0, 0, 648, 312, 0, false},
      {"into it", 0.01, 0, 648, 312, 480, false},
      {"past its end", (1000 * 48 - 312 + 960) / 48000.0, 1000, 960, 0, 960, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const seek_start start{500, 1100, 1000, c.target_s * 1000};
    seek_trim t;
    t.start(start, {0, false, 312});
    EXPECT_EQ(t.to_drop(1100, c.tag_ms, c.count, 48000, c.lead), c.dropped);
    EXPECT_EQ(t.active(), c.still_active);
  }
}

// MP3 frames at 44.1 kHz whose tags share a time: the second starts where the first ends.
TEST(seek_trim, a_frame_on_the_time_of_the_one_before_follows_it) {
  const seek_start start{500, 1100, 1000, (1152 + 100) / 44.1};
  seek_trim t;
  t.start(start, {0, true, 0});
  EXPECT_EQ(t.to_drop(1100, 0, 1152, 44100), 1152u);
  EXPECT_EQ(t.to_drop(1200, 0, 1152, 44100), 100u);
  // Tags whose rounding puts a frame less than 2 ms inside the one before keep their places:
  // packets of any size (PCM) at 8 kHz, the second 1 ms early.
  const seek_start pcm{500, 1100, 1000, 30.0};
  seek_trim p;
  p.start(pcm, {});
  EXPECT_EQ(p.to_drop(1100, 0, 200, 8000), 200u);
  EXPECT_EQ(p.to_drop(1200, 24, 200, 8000), 48u);
}

TEST(seek_trim, pre_roll_ends_at_the_first_payload_of_the_landing_tag) {
  seek_trim t;
  t.start({500, 1100, 1000, 40.0}, {});
  EXPECT_TRUE(t.in_pre_roll());
  EXPECT_FALSE(t.ends_pre_roll(1000));
  EXPECT_FALSE(t.ends_pre_roll(1100));  // the tag before the landing ends where it begins
  EXPECT_TRUE(t.ends_pre_roll(1101));
  EXPECT_FALSE(t.in_pre_roll());
  EXPECT_FALSE(t.ends_pre_roll(1200));
  t.start({1100, 1100, 1100, 40.0}, {});  // decoding starts at the landing
  EXPECT_FALSE(t.in_pre_roll());
  t.start({500, 1100, 1000, 40.0}, {});
  t.clear();
  EXPECT_FALSE(t.in_pre_roll());
}

TEST(block_front, dropping_or_silencing_keeps_the_rest_in_order_and_the_format) {
  memory_sample_block b;
  float* s = b.set_format(5, 8000, 2);
  for (int i = 0; i < 10; ++i)
    s[i] = static_cast<float>(i);
  drop_front(b, 0);
  EXPECT_EQ(b.sample_count(), 5u);
  drop_front(b, 2);
  ASSERT_EQ(b.sample_count(), 3u);
  EXPECT_EQ(b.block_rate(), 8000u);
  EXPECT_EQ(b.channel_count(), 2u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(b.samples()[i], static_cast<float>(i + 4));
  silence_front(b, 1);
  ASSERT_EQ(b.sample_count(), 3u);
  EXPECT_EQ(b.block_rate(), 8000u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(b.samples()[i], i < 2 ? 0.0f : static_cast<float>(i + 4));
  silence_front(b, 7);
  ASSERT_EQ(b.sample_count(), 3u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(b.samples()[i], 0.0f);
  drop_front(b, 3);
  EXPECT_EQ(b.sample_count(), 0u);
  EXPECT_EQ(b.channel_count(), 2u);
}

}  // namespace
}  // namespace ostrandel::testing
