// The time map against the walk from the start on files made from ffmpeg recordings whose time
// line probes alone would see wrong: a cold seek lands on the tag the walk from the start lands
// on, also where the walk's time line is not yet the whole decode's, and reads no more than that
// walk reads to choose its landing (bench/ measures big files); and on a file whose first tags
// tell a cold seek too little of what probes read further on.
#include <gtest/gtest.h>

#include <algorithm>

#include "component/track_information.h"
#include "demux/audio_packet.h"
#include "demux/map_sizes.h"
#include "demux/seek.h"
#include "demux/tag_reader.h"
#include "tests/support/flv_builder.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/recording_track_info.h"
#include "tests/support/time_line_files.h"

namespace ostrandel::testing {
namespace {

struct instance {
  host_with_decoder host;
  service_ptr<memory_file> file;
  opened_input d;
  abort_callback_none abort;

  explicit instance(const bytes& b) : file(memory_file::make(b)) { open_on(d, *file); }
};

struct walked_tag {
  std::uint64_t at;
  std::uint32_t ms;
  std::uint64_t bytes_read;  // by the walk from the start when it met the tag
};

// What the walk from the start reads to land at `seconds`: up to the first tag after the
// target, which it must meet to choose, or to its end.
std::uint64_t walk_cost(const std::vector<walked_tag>& tags, std::uint64_t to_the_end,
                        std::uint32_t zero_ms, double seconds) {
  const auto target = static_cast<std::uint32_t>(std::max(seconds, 0.0) * 1000 + zero_ms);
  for (const walked_tag& t : tags)
    if (t.ms > target) return t.bytes_read;
  return to_the_end;
}

std::vector<walked_tag> walk_from_start(instance& in, std::uint64_t& whole_walk) {
  in.d.reader.rewind_to_first_tag(in.abort);
  const std::uint64_t before = in.file->bytes_read;
  std::vector<walked_tag> out;
  flv_tag t;
  while (in.d.reader.next(t, in.abort))
    if (t.tag_type == tag_type_audio && holds_stream_packets(in.d, t, in.abort))
      out.push_back({t.record_at, t.timestamp, in.file->bytes_read - before});
  whole_walk = in.file->bytes_read - before;
  return out;
}

// The nearness rule over the walk: the tag nearest the target, ties to the later.
const walked_tag& walk_landing(const std::vector<walked_tag>& tags, std::uint32_t zero_ms,
                               double seconds) {
  const auto target = static_cast<std::uint32_t>(std::max(seconds, 0.0) * 1000 + zero_ms);
  std::size_t k = 0;
  while (k + 1 < tags.size() && tags[k + 1].ms <= target)
    ++k;
  if (k + 1 < tags.size() && tags[k].ms <= target && tags[k + 1].ms - target <= target - tags[k].ms)
    ++k;
  return tags[k];
}

// What cold seeks read at the most, beside the walk from the start to their targets.
struct cold_reads {
  std::uint64_t most = 0, most_walk = 0;
  double most_share = 0;
};

// Cold seeks to `targets` and to a grid over the whole length land where the walk from the
// start lands; each reads at most what that walk reads to choose its landing, and `over` more.
cold_reads expect_cold_seeks_as_walked(const bytes& file, std::vector<double> targets,
                                       std::uint64_t over = 0) {
  instance oracle(file);
  std::uint64_t whole_walk = 0;
  const std::vector<walked_tag> walked = walk_from_start(oracle, whole_walk);
  cold_reads out;
  if (walked.empty()) {
    ADD_FAILURE() << "no audio tag";
    return out;
  }
  const std::uint32_t zero = oracle.d.stream.first_audio_ms;
  const double end = (walked.back().ms - zero) / 1000.0;
  for (int k = 0; k <= 24; ++k)
    targets.push_back(end * k / 24);
  for (const double s : targets) {
    SCOPED_TRACE(::testing::Message() << "seek to " << s << " s");
    const walked_tag& expected = walk_landing(walked, zero, s);
    instance cold(file);
    const std::uint64_t before = cold.file->bytes_read;
    seek_demuxer(cold.d, s, cold.abort);
    const std::uint64_t read = cold.file->bytes_read - before;
    EXPECT_EQ(cold.d.reader.position(), expected.at);
    const std::uint64_t walk = walk_cost(walked, whole_walk, zero, s);
    EXPECT_LE(read, walk + over) << "a cold seek reads more than the walk from the start";
    out.most = std::max(out.most, read);
    out.most_walk = std::max(out.most_walk, walk);
    if (walk > 0) out.most_share = std::max(out.most_share, static_cast<double>(read) / walk);
  }
  return out;
}

void report(const std::string& name, const cold_reads& r) {
  ::testing::Test::RecordProperty("most_bytes_a_cold_seek_read", std::to_string(r.most));
  ::testing::Test::RecordProperty("most_bytes_the_walk_to_a_target_read",
                                  std::to_string(r.most_walk));
  std::printf(
      "%s: a cold seek read at most %llu bytes, the walk from the start to a target %llu; "
      "at most %.2f of its target's walk\n",
      name.c_str(), static_cast<unsigned long long>(r.most),
      static_cast<unsigned long long>(r.most_walk), r.most_share);
}

class map_and_walk : public ::testing::TestWithParam<time_line_file> {};

TEST_P(map_and_walk, cold_seeks_land_where_the_walk_does_and_read_no_more) {
  const time_line_file& f = GetParam();
  const bytes file = read_file(f.make());

  // The length from the tags is the walk's, to its last tag's end.
  instance oracle(file);
  std::uint64_t whole_walk = 0;
  const std::vector<walked_tag> walked = walk_from_start(oracle, whole_walk);
  ASSERT_FALSE(walked.empty());
  const std::uint32_t zero = oracle.d.stream.first_audio_ms;
  instance info(file);
  recording_track_info track;
  fill_track_info(info.d, info.d.decoder, info.d.tags_length, 0, track, info.abort);
  EXPECT_NEAR(track.length, (walked.back().ms - zero) / 1000.0, 0.05);

  report(f.name, expect_cold_seeks_as_walked(file, f.targets));
}

// Audio alone for its first 20 s, where a cold seek weighs the rest of the walk and what probes
// would read, then a video tag of 100 KB each second between the same audio tags: the walk reads
// as much a second as before, while a probe that stands in a video tag reads on through it.
// Weighed by the first tags alone, the map's probes and bisection read up to fifty times what
// the walk does. Weighed as they read, they stop after such a probe and the seek walks on from
// where the walk's clock is known: at most what that probe read more than the walk.
TEST(cold_seek_reads, where_probes_read_more_than_the_first_tags_said_the_seek_walks_on) {
  constexpr double frame_ms = 1152 * 1000.0 / 44100;
  constexpr std::uint32_t video_bytes = 100000;
  flv_builder f;
  f.header();
  double next_video = 20000;
  for (std::uint32_t k = 0; k * frame_ms < 320000; ++k) {
    const double ms = k * frame_ms;
    for (; next_video <= ms; next_video += 1000)
      f.video(static_cast<std::uint32_t>(next_video), video_bytes);
    bytes frame(1 + 417, 0x55);
    frame[0] = 0x2F;  // MP3, 44.1 kHz, 16 bits, stereo
    frame[1] = 0xFF;  // MPEG 1 layer III, 128 kb/s, 44.1 kHz
    frame[2] = 0xFB;
    frame[3] = 0x90;
    frame[4] = 0x64;
    f.audio(static_cast<std::uint32_t>(ms), frame);
  }
  report("audio then heavy video",
         expect_cold_seeks_as_walked(f.trailer().data(), {100, 200, 250, 300, 319},
                                     video_bytes + 2 * map_size.probe_block));
}

INSTANTIATE_TEST_SUITE_P(files, map_and_walk, ::testing::ValuesIn(time_line_files()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrandel::testing
