// The time map and bisection against the walk from the start: generated files of every layout,
// where a cold seek by bisection must land on exactly the tag the walk from the start chooses,
// and the bad timestamps real files carry, each with its right length and landings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <random>

#include "component/track_information.h"
#include "demux/audio_packet.h"
#include "demux/seek.h"
#include "demux/stream_length.h"
#include "demux/tag_reader.h"
#include "tests/support/flv_builder.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/recording_track_info.h"

namespace ostrandel::testing {
namespace {

// MPEG 1 layer III at 44.1 kHz, 128 kb/s: 417 bytes, 1152 samples a frame.
constexpr double mp3_frame_ms = 1152 * 1000.0 / 44100;
// PCM at 44.1 kHz, 16 bits, stereo, 1024 samples a tag.
constexpr double pcm_tag_ms = 1024 * 1000.0 / 44100;

bytes mp3_data(std::uint32_t n) {
  bytes b(1 + 417, 0x55);
  b[0] = 0x2F;
  b[1] = 0xFF;
  b[2] = 0xFB;
  b[3] = 0x90;
  b[4] = 0x64;
  b[5] = static_cast<std::uint8_t>(n >> 16);  // the tag's number, for telling landings apart
  b[6] = static_cast<std::uint8_t>(n >> 8);
  b[7] = static_cast<std::uint8_t>(n);
  return b;
}

bytes pcm_data(std::uint32_t n) {
  bytes b(1 + 4096, 0);
  b[0] = 0x3F;
  b[1] = static_cast<std::uint8_t>(n >> 16);
  b[2] = static_cast<std::uint8_t>(n >> 8);
  b[3] = static_cast<std::uint8_t>(n);
  return b;
}

// A generated recording: audio tags one frame apart in intended time, written with the raw
// timestamps `raw_of` makes of it; optionally a video tag of `video_bytes` every 40 ms and an
// onMetaData duration.
struct recording {
  bool pcm = false;
  double seconds = 20;
  std::uint32_t video_bytes = 0;
  double duration = -1;  // the script's; none when negative
  // As an Enhanced FLV file: each frame a track-0 MP3 tag, followed by a track-1 tag 5 ms
  // later (before the middle between the played track's tags, where a walk that starts at it
  // must still find the tag before).
  bool side_track = false;
  std::function<std::uint32_t(std::uint32_t tag, double intended_ms)> raw_of =
      [](std::uint32_t, double ms) { return static_cast<std::uint32_t>(ms); };
  std::function<void(flv_builder&, std::uint32_t tag, double intended_ms)> before_tag;

  double frame_ms() const { return pcm ? pcm_tag_ms : mp3_frame_ms; }
  std::uint32_t tags() const { return static_cast<std::uint32_t>(seconds * 1000 / frame_ms()); }

  bytes make() const {
    flv_builder f;
    f.header();
    if (duration >= 0)
      f.script(amf::script(amf::ecma({amf::prop("duration", amf::number(duration))})));
    double next_video = 0;
    for (std::uint32_t k = 0; k < tags(); ++k) {
      const double ms = k * frame_ms();
      if (before_tag) before_tag(f, k, ms);
      while (video_bytes && next_video <= ms) {
        f.video(static_cast<std::uint32_t>(next_video), video_bytes);
        next_video += 40;
      }
      if (side_track) {
        const bytes frame = mp3_data(k);
        f.audio(raw_of(k, ms), bytes{0x95, 0x01} + text(".mp3") + bytes{0} +
                                   bytes(frame.begin() + 1, frame.end()));
        f.audio(raw_of(k, ms + 5), bytes{0x95, 0x01} + text("mp4a") + bytes{1, 0x21, 0x10, 0x04});
        continue;
      }
      f.audio(raw_of(k, ms), pcm ? pcm_data(k) : mp3_data(k));
    }
    return f.trailer().data();
  }
};

struct audio_tag {
  std::uint64_t at;
  std::uint32_t ms;
  double grid_ms;  // where its stretch's frame grid starts
};

// The walk from the start, with nothing but the tag reader: every audio tag's stream time (of
// the played track's tags, in an Enhanced FLV file).
std::vector<audio_tag> walk_from_start(opened_input& d) {
  abort_callback_none abort;
  d.reader.rewind_to_first_tag(abort);
  std::vector<audio_tag> out;
  flv_tag t;
  while (d.reader.next(t, abort))
    if (t.tag_type == tag_type_audio && holds_stream_packets(d, t, abort))
      out.push_back({t.record_at, t.timestamp, t.grid_ms});
  return out;
}

// The frame grid of the tag a seek landed on, as the reader gives it reading on from there.
double landing_grid_ms(opened_input& d) {
  abort_callback_none abort;
  flv_tag t;
  while (d.reader.next(t, abort))
    if (t.tag_type == tag_type_audio && holds_stream_packets(d, t, abort)) return t.grid_ms;
  return -1;
}

// The walk's grid at the tag whose record starts at `at`.
double walked_grid_ms(const std::vector<audio_tag>& tags, std::uint64_t at) {
  for (const audio_tag& t : tags)
    if (t.at == at) return t.grid_ms;
  return -1;
}

// The nearness rule over the walk from the start: the tag nearest the target, ties to the
// later, a target before the start where 0 lands.
std::uint64_t walk_landing(const std::vector<audio_tag>& tags, std::uint64_t first_tag,
                           std::uint32_t zero_ms, double seconds) {
  double ms = seconds * 1000;
  if (!(ms >= 0)) ms = 0;
  const auto target = static_cast<std::uint32_t>(std::min(ms + zero_ms, 4294967295.0));
  std::uint64_t at = first_tag;
  std::uint32_t before = 0;
  for (const audio_tag& t : tags) {
    if (t.ms <= target) {
      at = t.at;
      before = t.ms;
      continue;
    }
    if (t.ms - target <= target - before) at = t.at;
    break;
  }
  return at;
}

// One instance on the bytes, opened as the player opens a decoder.
struct instance {
  host_with_decoder host;
  service_ptr<memory_file> file;
  opened_input d;
  abort_callback_none abort;

  explicit instance(const bytes& b) : file(memory_file::make(b)) { open_on(d, *file); }

  // Where a seek lands, and what it read.
  std::uint64_t seek(double seconds, std::uint64_t* bytes_read = nullptr) {
    const std::uint64_t before = file->bytes_read;
    seek_demuxer(d, seconds, abort);
    if (bytes_read) *bytes_read = file->bytes_read - before;
    EXPECT_EQ(d.reader.position(), d.reader.next_tag_at());
    return d.reader.position();
  }
  double length() {
    recording_track_info info;
    fill_track_info(d, d.decoder, d.tags_length, 0, info, abort);
    return info.length;
  }
};

// Bisection, cold and warm, lands where the walk from the start lands, for a grid of targets.
void expect_landings_as_walked(const bytes& file, double seconds) {
  instance oracle(file);
  const std::vector<audio_tag> walked = walk_from_start(oracle.d);
  ASSERT_FALSE(walked.empty());
  const std::uint32_t zero = oracle.d.stream.first_audio_ms;
  const std::uint64_t first = oracle.d.reader.data_offset();
  instance warm(file);
  std::mt19937 random(19);
  std::uint64_t most = 0;
  for (int i = -1; i <= 41; ++i) {
    const double target = i < 0 ? -1.0 : i == 41 ? seconds + 5 : seconds * i / 40 + 0.0137 * i;
    SCOPED_TRACE(::testing::Message() << "seek to " << std::setprecision(17) << target);
    const std::uint64_t expected = walk_landing(walked, first, zero, target);
    instance cold(file);
    std::uint64_t read = 0;
    EXPECT_EQ(cold.seek(target, &read), expected);
    most = std::max(most, read);
    // The clock the landing resumes with lays the walk's frame grid there too.
    if (expected >= walked.front().at) {
      EXPECT_EQ(landing_grid_ms(cold.d), walked_grid_ms(walked, expected));
    }
    // Beyond the first slots the cold seek probed, or walked where the headers are the fewer
    // bytes (PCM's large tags): a fraction of what lies before the target either way.
    if (expected > 16 * seek_slot_bytes) {
      EXPECT_LT(read, expected / 4);
    }
    EXPECT_EQ(warm.seek(target), expected);
    // Bisected down to a few bytes, so that the walk starts at the probe just before the target.
    instance narrow(file);
    narrow.d.map.walk_span = 64;
    EXPECT_EQ(narrow.seek(target), expected);
    if (expected >= walked.front().at) {
      EXPECT_EQ(landing_grid_ms(narrow.d), walked_grid_ms(walked, expected));
    }
    // And somewhere else in between, so that the warm instance's index holds probes of all kinds.
    const double elsewhere = std::uniform_real_distribution<double>(0, seconds)(random);
    EXPECT_EQ(warm.seek(elsewhere), walk_landing(walked, first, zero, elsewhere));
  }
  ::testing::Test::RecordProperty("most_bytes_read_by_a_cold_seek", static_cast<int>(most));
  EXPECT_LE(most, std::uint64_t{1} << 20);
}

struct layout {
  const char* what;
  recording file;
};

std::vector<layout> layouts() {
  std::vector<layout> out;
  auto add = [&](const char* what, recording r) { out.push_back({what, std::move(r)}); };
  recording audio_only;
  audio_only.seconds = 200;
  add("audio only, MP3", audio_only);
  recording pcm;
  pcm.pcm = true;
  pcm.seconds = 30;
  add("audio only, PCM", pcm);
  recording av;
  av.video_bytes = 15000;
  av.seconds = 20;
  add("audio and video", av);
  recording av_meta = av;
  av_meta.duration = 20;
  add("audio and video with a duration", av_meta);
  recording late = av;
  late.raw_of = [](std::uint32_t, double ms) { return static_cast<std::uint32_t>(3600000 + ms); };
  add("starting late", late);
  recording restarts = av;
  restarts.seconds = 24;
  // Sessions of 6, 12 and 6 seconds, each restarting at 0.
  restarts.raw_of = [](std::uint32_t, double ms) {
    return static_cast<std::uint32_t>(ms < 6000 ? ms : ms < 18000 ? ms - 6000 : ms - 18000);
  };
  add("with restarts", restarts);
  recording audio_restarts = audio_only;
  audio_restarts.raw_of = [](std::uint32_t, double ms) {
    return static_cast<std::uint32_t>(std::fmod(ms, 50000));
  };
  add("audio only, restarting every 50 s", audio_restarts);
  recording wrap = av;
  wrap.raw_of = [](std::uint32_t, double ms) {
    return static_cast<std::uint32_t>(16777216 - 8000 + ms) & 0xFFFFFF;
  };
  add("with a 24-bit wrap", wrap);
  recording second_header = av;
  second_header.seconds = 16;
  // From 7 s on the tags are those of a second file, joined byte for byte after its header.
  second_header.raw_of = [](std::uint32_t, double ms) {
    return static_cast<std::uint32_t>(ms < 7000 ? ms : ms - 7000);
  };
  second_header.before_tag = [](flv_builder& f, std::uint32_t, double ms) {
    static thread_local const flv_builder* joined = nullptr;
    if (ms >= 7000 && joined != &f) {
      joined = &f;
      f.trailer().raw(text("FLV") + bytes{1, 5, 0, 0, 0, 9} + be32(0));
    }
  };
  add("with a second header", second_header);
  recording side_track = audio_only;
  side_track.seconds = 60;
  side_track.side_track = true;
  add("Enhanced FLV, a side track between the played one's tags", side_track);
  recording side_track_joined = side_track;
  side_track_joined.seconds = 60;
  side_track_joined.raw_of = second_header.raw_of;
  side_track_joined.before_tag = second_header.before_tag;
  add("Enhanced FLV with a side track, a second header", side_track_joined);
  return out;
}

TEST(time_map, bisection_lands_where_the_walk_from_the_start_lands) {
  for (const layout& l : layouts()) {
    SCOPED_TRACE(l.what);
    const bytes file = l.file.make();
    ASSERT_GT(file.size(), 4 * seek_slot_bytes);
    expect_landings_as_walked(file, l.file.seconds);
  }
}

// A tag whose size runs to the end of the file, just before a restart, so that the stretch it
// lies in does not check out and is walked: the walk from the start passes over everything in
// it, and so must the map, whose probes find the records inside it. (Inside a stretch that
// checks out, the map cannot tell it from the walk without walking; nor can a bisection narrower
// than the walk span, whose halves may check out inside it.)
TEST(time_map, probes_inside_a_tag_the_walk_passes_over_are_not_taken) {
  recording restarts;
  restarts.video_bytes = 15000;
  restarts.seconds = 24;
  restarts.raw_of = [](std::uint32_t, double ms) {
    return static_cast<std::uint32_t>(ms < 6000 ? ms : ms < 16300 ? ms - 6000 : ms - 16300);
  };
  bytes file = restarts.make();
  std::uint64_t at = std::uint64_t{file[5]} << 24 | file[6] << 16 | file[7] << 8 | file[8];
  while (at < file.size() * 2 / 3)
    at += 15 + (std::uint64_t{file[at + 5]} << 16 | file[at + 6] << 8 | file[at + 7]);
  const std::uint64_t swallowed = file.size() - at;
  const bytes record = bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 4)) +
                       bytes{9} + be24(static_cast<std::uint32_t>(swallowed)) + bytes(7, 0);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), record.begin(), record.end());
  instance info(file);
  instance oracle(file);
  const std::vector<audio_tag> walked = walk_from_start(oracle.d);
  ASSERT_FALSE(walked.empty());
  EXPECT_LT(walked.back().at, at);
  const std::uint32_t zero = oracle.d.stream.first_audio_ms;
  const std::uint64_t first = oracle.d.reader.data_offset();
  instance warm(file);
  for (int i = 0; i <= 24; ++i) {
    const double target = restarts.seconds * i / 24 + 0.0137 * i;
    SCOPED_TRACE(::testing::Message() << "seek to " << target);
    const std::uint64_t expected = walk_landing(walked, first, zero, target);
    instance cold(file);
    EXPECT_EQ(cold.seek(target), expected);
    EXPECT_EQ(warm.seek(target), expected);
  }
  EXPECT_NEAR(info.length(),
              (walked.back().ms - oracle.d.stream.first_audio_ms + mp3_frame_ms) / 1000.0, 0.001);
}

// Stretches of three rates in about equal parts, as video of two sizes and none gives them, and a
// fall back of 150 ms (near six frames, a restart to the walk) in the first part: the median
// stretch is one of that part's, from which the others stray by far more than a tenth. Taken as
// read within a tenth of that median, the stretch that holds the fall back would give the probe
// after it the line without the restart; it measures nothing, so the stretch is walked.
TEST(time_map, stretches_that_mostly_stray_from_their_median_rate_are_walked) {
  recording r;
  r.seconds = 60;
  r.raw_of = [](std::uint32_t, double ms) {
    return static_cast<std::uint32_t>(ms < 5000 ? ms : ms - 150);
  };
  r.before_tag = [](flv_builder& f, std::uint32_t k, double ms) {
    if (k % 2 != 0 || ms >= 13000) return;
    f.video(static_cast<std::uint32_t>(ms), ms < 10000 ? 3000 : 12000);
  };
  expect_landings_as_walked(r.make(), r.seconds);
}

// A restart of 900 ms and, four tags after it, a step on of 926 ms (a step to the walk, not a
// gap), just after where a probe of the map starts: its bytes and its timestamps agree, so the
// rate cannot show the restart, which the walk's line keeps. The probe meets the fall back
// before its row: the stretch is walked, and no seek stands on the window after it.
TEST(time_map, a_restart_a_step_on_hides_from_the_rate_is_walked_where_a_probe_met_it) {
  recording r;
  const bytes plain = r.make();
  const std::uint64_t first =
      std::uint64_t{plain[5]} << 24 | plain[6] << 16 | plain[7] << 8 | plain[8];
  const std::uint64_t probe_from = first + (plain.size() - first) / time_map_probes * 8;
  std::uint32_t k = 0;
  for (std::uint64_t at = first; at < probe_from; ++k)
    at += 15 + (std::uint64_t{plain[at + 5]} << 16 | plain[at + 6] << 8 | plain[at + 7]);
  const std::uint32_t restart = k + 2;
  r.raw_of = [restart](std::uint32_t tag, double ms) {
    const auto raw = static_cast<std::uint32_t>(ms);
    return tag >= restart && tag < restart + 4 ? raw - 900 : raw;
  };
  const bytes file = r.make();
  ASSERT_EQ(file.size(), plain.size());
  instance oracle(file);
  const std::vector<audio_tag> walked = walk_from_start(oracle.d);
  // The walk keeps the restart: the tags after it lie 900 ms later than their timestamps.
  ASSERT_GT(walked.size(), restart + 5);
  EXPECT_NEAR(walked.back().ms, r.tags() * r.frame_ms() - r.frame_ms() + 900, 2);
  expect_landings_as_walked(file, r.seconds + 0.9);
}

// The length of a file without a duration is the continuous time line's, and costs little.
TEST(time_map, lengths_follow_the_continuous_time_line) {
  for (const layout& l : layouts()) {
    // Enhanced FLV tags' frames are not read for their durations (the side track's layouts are
    // here for their landings).
    if (l.file.side_track) continue;
    SCOPED_TRACE(l.what);
    instance in(l.file.make());
    const std::uint64_t before = in.file->bytes_read;
    const double length = in.length();
    if (l.file.duration >= 0) {
      EXPECT_EQ(length, l.file.duration);
      continue;
    }
    // The last tag's intended time plus its frame, within the milliseconds timestamps keep.
    const double intended = l.file.tags() * l.file.frame_ms() / 1000;
    EXPECT_NEAR(length, intended, 0.003);
    const std::uint64_t read = in.file->bytes_read - before;
    EXPECT_LE(read, std::uint64_t{1} << 20);
  }
}

}  // namespace
}  // namespace ostrandel::testing

namespace ostrandel::testing {
namespace {

// The number of the tag the next packet comes from; -1 at the end.
int next_tag_number(instance& in, bool pcm) {
  const std::uint8_t* data;
  std::uint32_t size;
  if (!next_audio_packet(in.d, data, size, in.abort)) return -1;
  const std::uint8_t* n = pcm ? data : data + 4;
  return n[0] << 16 | n[1] << 8 | n[2];
}

// The tag whose intended time is nearest `seconds`, ties to the later.
int intended_landing(const recording& r, double seconds) {
  const double k = std::floor(seconds * 1000 / r.frame_ms() + 0.5);
  return static_cast<int>(std::clamp(k, 0.0, r.tags() - 1.0));
}

const bytes side_track_sequence_start = bytes{0x90} + text("mp4a") + bytes{0x12, 0x10};

TEST(time_map, bad_timestamps_bend_neither_the_length_nor_the_landings) {
  struct bad_case {
    const char* what;
    recording file;
    double length;            // the right one
    bool video_tail = false;  // 6 MB of video after the last audio tag
  };
  std::vector<bad_case> cases;
  for (bool pcm : {false, true}) {
    recording five;
    five.pcm = pcm;
    five.seconds = 5;
    const double all = five.tags() * five.frame_ms() / 1000;
    recording zeroed = five;
    zeroed.raw_of = [](std::uint32_t k, double ms) {
      return k == 100 ? 0 : static_cast<std::uint32_t>(ms);
    };
    cases.push_back({"tag 100's timestamp zeroed", zeroed, all});
    recording extended = five;
    extended.raw_of = [](std::uint32_t k, double ms) {
      return static_cast<std::uint32_t>(ms) | (k == 100 ? 0x01000000u : 0);
    };
    cases.push_back({"tag 100's extended byte set", extended, all});
    recording short_first = five;
    short_first.seconds = 3.8;
    short_first.raw_of = [](std::uint32_t, double ms) {
      return static_cast<std::uint32_t>(ms < 800 ? ms : ms - 800);
    };
    cases.push_back({"a first session of 0.8 s, then a restart", short_first,
                     short_first.tags() * short_first.frame_ms() / 1000});
    for (std::uint32_t ahead : {300u, 5000u}) {
      recording side = five;
      side.before_tag = [ahead](flv_builder& f, std::uint32_t k, double) {
        if (k == 0) f.audio(ahead, side_track_sequence_start);
      };
      cases.push_back({ahead == 300 ? "a side track's SequenceStart at 300 ms first"
                                    : "a side track's SequenceStart at 5000 ms first",
                       side, all});
    }
    // nginx-rtmp's record_append: a re-published session's first frame on the last frame's
    // time, the rest stepping on from it. Of a file small enough to be walked: probes cannot see
    // it (README).
    if (!pcm) {
      recording appended = five;
      appended.raw_of = [](std::uint32_t k, double ms) {
        const double frame = k >= 100 ? mp3_frame_ms : 0;
        return static_cast<std::uint32_t>(std::llround(ms - frame));
      };
      cases.push_back({"a session appended on the last frame's time", appended, all});
    }
    recording never_set = five;
    never_set.raw_of = [](std::uint32_t, double) { return 0u; };
    cases.push_back({"every audio timestamp 0", never_set, all});
    cases.push_back({"6 MB of video after the last audio tag", five, all, true});
  }
  for (bad_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << (c.file.pcm ? ", PCM" : ", MP3"));
    bytes file = c.file.make();
    if (c.video_tail) {
      flv_builder tail;
      for (int i = 0; i < 400; ++i)
        tail.video(5000 + i * 40, 15000);
      // The builder's first PreviousTagSize is 0; the file's trailer named the last audio tag.
      const bytes video = tail.data();
      file.insert(file.end(), video.begin() + 4, video.end());
    }
    instance in(file);
    EXPECT_NEAR(in.length(), c.length, 0.002);
    instance oracle(file);
    const std::vector<audio_tag> walked = walk_from_start(oracle.d);
    for (double target : {0.0, 1.0, 2.5, 3.0, 3.7, c.length - 0.05}) {
      SCOPED_TRACE(::testing::Message() << "seek to " << target);
      instance cold(file);
      EXPECT_EQ(cold.seek(target), walk_landing(walked, oracle.d.reader.data_offset(),
                                                oracle.d.stream.first_audio_ms, target));
      in.seek(target);
      EXPECT_EQ(next_tag_number(in, c.file.pcm), intended_landing(c.file, target));
    }
  }
}

// A usable duration wins; one that no FLV timestamp can count does not, and the tags give it.
TEST(time_map, durations_no_timestamp_can_count_give_way_to_the_tags) {
  recording six;
  six.seconds = 6;
  const double tags_length = six.tags() * six.frame_ms() / 1000;
  const struct {
    const char* what;
    double duration, length;
  } cases[] = {
      {"a usable duration", 6.5, 6.5},
      {"GStreamer's 2^64 ns", 18446744073.709552, tags_length},
      {"1e300", 1e300, tags_length},
      {"5e-324", 5e-324, tags_length},
  };
  for (const auto& c : cases) {
    recording r = six;
    r.duration = c.duration;
    instance in(r.make());
    EXPECT_NEAR(in.length(), c.length, 0.002) << c.what;
  }
}

TEST(time_map, restarted_and_joined_files_get_their_whole_length) {
  const struct {
    const char* what;
    double seconds;
    std::function<std::uint32_t(std::uint32_t, double)> raw_of;
  } cases[] = {
      {"two sessions, 60 s and 120 s", 180,
       [](std::uint32_t, double ms) {
         return static_cast<std::uint32_t>(ms < 60000 ? ms : ms - 60000);
       }},
      {"three sessions of 20 s", 60,
       [](std::uint32_t, double ms) { return static_cast<std::uint32_t>(std::fmod(ms, 20000)); }},
  };
  for (const auto& c : cases) {
    recording r;
    r.seconds = c.seconds;
    r.raw_of = c.raw_of;
    instance in(r.make());
    EXPECT_NEAR(in.length(), r.tags() * r.frame_ms() / 1000, 0.01) << c.what;
    in.seek(c.seconds - 1);
    EXPECT_EQ(next_tag_number(in, false), intended_landing(r, c.seconds - 1)) << c.what;
  }
  // Two recordings joined byte for byte, each with its own header.
  recording nine;
  nine.seconds = 9;
  const bytes one = nine.make();
  bytes joined = one;
  joined.insert(joined.end(), one.begin(), one.end());
  instance in(joined);
  EXPECT_NEAR(in.length(), 2 * nine.tags() * nine.frame_ms() / 1000, 0.03);
}

TEST(time_map, audio_tags_that_hold_no_frame_have_no_length) {
  flv_builder f;
  f.header().aac(0, 0, {0x12, 0x10}).video(0, 100).aac(40, 0, {0x12, 0x10}).trailer();
  instance in(f.data());
  EXPECT_EQ(in.length(), 0);
}

}  // namespace
}  // namespace ostrandel::testing

namespace ostrandel::testing {
namespace {

// A side track's tag ahead of an AAC track: the opening's scan met it, the walks after it pass it
// over. With a walk span of a few bytes every seek on this small file bisects, from the slots
// and the clock the opening left.
TEST(time_map, after_a_side_track_the_opening_leaves_the_walks_clock) {
  flv_builder f;
  f.header().audio(300, side_track_sequence_start).aac(0, 0, {0x12, 0x10});
  for (std::uint32_t k = 0; k < 200; ++k)
    f.aac(23 * k + (k > 100 ? 7 : 0), 1, {0x21, static_cast<std::uint8_t>(k)}).video(23 * k, 50);
  const bytes file = f.trailer().data();
  instance oracle(file);
  const std::vector<audio_tag> walked = walk_from_start(oracle.d);
  for (double target : {0.0, 0.2, 0.3, 1.5, 2.33, 2.34, 4.0, 9.0}) {
    SCOPED_TRACE(::testing::Message() << "seek to " << target);
    instance cold(file);
    cold.d.map.walk_span = 64;
    EXPECT_EQ(cold.seek(target), walk_landing(walked, oracle.d.reader.data_offset(),
                                              oracle.d.stream.first_audio_ms, target));
  }
}

}  // namespace
}  // namespace ostrandel::testing

namespace ostrandel::testing {
namespace {

// A fall back smaller than a stretch's check can tell from its bytes (130 ms in a stretch of
// 37.5 s, within its half a percent; five frames, so that the walk takes it as a restart) fools
// the map; playing from the start across the probe after it
// finds the map wrong, and corrects it: the seeks after that land where the walk does.
TEST(time_map, a_walk_from_the_start_that_finds_the_map_wrong_corrects_it) {
  recording r;
  r.seconds = 600;
  r.raw_of = [](std::uint32_t, double ms) {
    return static_cast<std::uint32_t>(ms < 305000 ? ms : ms - 130);
  };
  const bytes file = r.make();
  instance oracle(file);
  const std::vector<audio_tag> walked = walk_from_start(oracle.d);
  const std::uint64_t first = oracle.d.reader.data_offset();
  const auto landing = [&](double s) { return walk_landing(walked, first, 0, s); };

  instance in(file);
  // The precondition of what follows: this fall back is one the map cannot see.
  ASSERT_NE(in.seek(450), landing(450)) << "the map saw the fall back after all";
  in.seek(0);
  int tag = 0;
  while (tag >= 0 && tag < intended_landing(r, 345))
    tag = next_tag_number(in, false);
  for (double s : {450.0, 590.0, 400.0, 599.0}) {
    SCOPED_TRACE(::testing::Message() << "seek to " << s);
    EXPECT_EQ(in.seek(s), landing(s));
  }
  EXPECT_NEAR(in.length(), r.tags() * r.frame_ms() / 1000, 0.003);
}

}  // namespace
}  // namespace ostrandel::testing
