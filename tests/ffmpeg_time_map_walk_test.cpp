// The time map against the walk from the start on files made from ffmpeg recordings whose time
// line probes alone would see wrong: a cold seek lands on the tag the walk from the start lands
// on, also where the walk's time line is not yet the whole decode's, and reads no more than that
// walk reads to choose its landing (bench/ measures big files).
#include <gtest/gtest.h>

#include <algorithm>

#include "component/track_information.h"
#include "demux/audio_packet.h"
#include "demux/seek.h"
#include "demux/tag_reader.h"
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

class map_and_walk : public ::testing::TestWithParam<time_line_file> {};

TEST_P(map_and_walk, cold_seeks_land_where_the_walk_does_and_read_no_more) {
  const time_line_file& f = GetParam();
  const bytes file = read_file(f.make());
  instance oracle(file);
  std::uint64_t whole_walk = 0;
  const std::vector<walked_tag> walked = walk_from_start(oracle, whole_walk);
  ASSERT_FALSE(walked.empty());
  const std::uint32_t zero = oracle.d.stream.first_audio_ms;

  // The length from the tags is the walk's, to its last tag's end.
  instance info(file);
  recording_track_info track;
  fill_track_info(info.d, info.d.decoder, info.d.tags_length, 0, track, info.abort);
  EXPECT_NEAR(track.length, (walked.back().ms - zero) / 1000.0, 0.05);

  std::vector<double> targets = f.targets;
  const double end = (walked.back().ms - zero) / 1000.0;
  for (int k = 0; k <= 12; ++k)
    targets.push_back(end * k / 12);
  // What each cold seek reads, beside what the walk from the start reads to choose its landing.
  std::uint64_t most = 0, most_walk = 0;
  double most_share = 0;
  for (const double s : targets) {
    SCOPED_TRACE(::testing::Message() << "seek to " << s << " s");
    const walked_tag& expected = walk_landing(walked, zero, s);
    instance cold(file);
    const std::uint64_t before = cold.file->bytes_read;
    seek_demuxer(cold.d, s, cold.abort);
    const std::uint64_t read = cold.file->bytes_read - before;
    EXPECT_EQ(cold.d.reader.position(), expected.at);
    const std::uint64_t walk = walk_cost(walked, whole_walk, zero, s);
    EXPECT_LE(read, walk) << "a cold seek reads more than the walk from the start";
    most = std::max(most, read);
    most_walk = std::max(most_walk, walk);
    if (walk > 0) most_share = std::max(most_share, static_cast<double>(read) / walk);
  }
  RecordProperty("most_bytes_a_cold_seek_read", std::to_string(most));
  RecordProperty("most_bytes_the_walk_to_a_target_read", std::to_string(most_walk));
  std::printf(
      "%s: a cold seek read at most %llu bytes, the walk from the start to a target %llu; "
      "at most %.2f of its target's walk\n",
      f.name.c_str(), static_cast<unsigned long long>(most),
      static_cast<unsigned long long>(most_walk), most_share);
}

INSTANTIATE_TEST_SUITE_P(files, map_and_walk, ::testing::ValuesIn(time_line_files()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrandel::testing
