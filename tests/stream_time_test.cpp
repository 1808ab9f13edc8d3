#include "demux/stream_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrandel {
namespace {

std::vector<std::uint32_t> stream_times(const std::vector<std::uint32_t>& raw) {
  stream_clock clock;
  std::vector<std::uint32_t> out;
  for (std::uint32_t t : raw)
    out.push_back(clock.advance(t));
  return out;
}

TEST(stream_time, timestamps_become_one_continuous_time_line) {
  using times = std::vector<std::uint32_t>;
  const struct {
    const char* what;
    times raw, stream;
  } cases[] = {
      {"monotonic: unchanged", {0, 26, 52, 52, 78}, {0, 26, 52, 52, 78}},
      {"late start: unchanged", {3600000, 3600026, 3600052}, {3600000, 3600026, 3600052}},
      {"a forward gap is real time", {0, 26, 60000, 60026}, {0, 26, 60000, 60026}},
      {"restart at 0 goes on one step later", {0, 2000, 2026, 0, 26}, {0, 2000, 2026, 2052, 2078}},
      {"a restart under a second in is jitter", {0, 26, 52, 78, 0, 26}, {0, 26, 52, 78, 78, 78}},
      {"a 24-bit wrap", {16777164, 16777190, 0, 26}, {16777164, 16777190, 16777216, 16777242}},
      {"jitter under a second is held, without drift",
       {100, 200, 150, 250, 300},
       {100, 200, 200, 250, 300}},
      {"a fall back of exactly a second is jitter", {2000, 1000, 2100}, {2000, 2000, 2100}},
      {"a restart keeps the last step within a second", {0, 40000, 0}, {0, 40000, 40000}},
      {"no step yet, and stream time saturates",
       {4294967000u, 0, 4294967000u},
       {4294967000u, 4294967000u, 4294967295u}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stream_times(c.raw), c.stream) << c.what;
}

TEST(stream_time, the_clock_says_where_the_time_line_restarts_or_jumps) {
  using turns = std::vector<clock_turn>;
  constexpr clock_turn none = clock_turn::none, restart = clock_turn::restart,
                       gap = clock_turn::gap;
  const struct {
    const char* what;
    std::vector<std::uint32_t> raw;
    turns said;
  } cases[] = {
      {"steady", {0, 26, 52}, {none, none, none}},
      {"a late start is no turn", {5000, 5026}, {none, none}},
      {"a fall back over a second", {0, 2000, 0, 26}, {none, gap, restart, none}},
      {"jitter and a fall back of exactly a second", {2000, 1990, 1000}, {none, none, none}},
      {"a jump of exactly a second, then more", {0, 1000, 2001}, {none, none, gap}},
      {"a 24-bit wrap", {16777190, 0}, {none, restart}},
  };
  for (const auto& c : cases) {
    stream_clock clock;
    turns said;
    for (std::uint32_t t : c.raw) {
      clock_turn turn;
      clock.advance(t, turn);
      said.push_back(turn);
    }
    EXPECT_EQ(said, c.said) << c.what;
  }
}

TEST(stream_time, meeting_the_same_tag_again_changes_nothing) {
  // What a seek or an index slot relies on: the clock right after a tag, given that tag again,
  // gives the same time and stays as it was, whatever kind of step the tag was.
  const std::vector<std::uint32_t> raw = {0, 26, 52, 0, 26, 20, 40};
  stream_clock clock;
  for (std::uint32_t t : raw) {
    const std::uint32_t stream = clock.advance(t);
    stream_clock again = clock;
    EXPECT_EQ(again.advance(t), stream) << t;
    EXPECT_EQ(again.last_raw, clock.last_raw) << t;
    EXPECT_EQ(again.last_stream, clock.last_stream) << t;
    EXPECT_EQ(again.step, clock.step) << t;
  }
}

}  // namespace
}  // namespace ostrandel
