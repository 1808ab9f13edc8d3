/*
 * Drives a stream_clock by hand with lists of raw timestamps and compares the stream times it
 * returns. For each tag the clock is asked what event the timestamp is before it is advanced,
 * because advancing changes the state that answer comes from. One helper lets the clock alone
 * decide what to believe, the other takes that verdict from the table. The last test sets a
 * clock's fields directly and checks where a new session's frame grid is laid.
 */
#include "demux/stream_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrandel {
namespace {

using times = std::vector<std::uint32_t>;

// As a file that cannot be looked ahead in is read.
times without_looking(const times& raw) {
  stream_clock clock;
  times out;
  for (std::uint32_t t : raw)
    out.push_back(clock.advance(t, confirmed_without_looking(clock, clock.event_of(t), t)));
  return out;
}

TEST(stream_time, without_looking_ahead_timestamps_become_one_continuous_time_line) {
  // A fall back of more than a second restarts the line one step after the last time: 2026 then 0
  // gives 2026 + 26 = 2052. A smaller one is held at the last time and shifts nothing, so 250
  // after the held 150 is still 250. A step over a second is not reused, which is why 0, 40000, 0
  // ends at 40000.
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
    EXPECT_EQ(without_looking(c.raw), c.stream) << c.what;
}

TEST(stream_time, without_looking_ahead_meeting_the_same_timestamp_again_changes_nothing) {
  const times raw = {0, 26, 52, 0, 26, 20, 40};
  stream_clock clock;
  clock.last_duration_us = 26122;  // a duration known changes nothing either
  for (std::uint32_t t : raw) {
    const std::uint32_t stream =
        clock.advance(t, confirmed_without_looking(clock, clock.event_of(t), t));
    // The repeat goes to a copy, so the main clock meets every entry of raw once and the sequence
    // goes on undisturbed.
    stream_clock again = clock;
    EXPECT_EQ(again.advance(t, confirmed_without_looking(again, again.event_of(t), t)), stream);
    EXPECT_EQ(again.last_raw, clock.last_raw) << t;
    EXPECT_EQ(again.last_stream, clock.last_stream) << t;
    // A repeat that recorded a step of 0 would put a later restart on the last time instead of one
    // step after it.
    EXPECT_EQ(again.step, clock.step) << t;
  }
}

// Where the reader looked ahead: each tag with what the following tags said of it.
struct looked {
  std::uint32_t raw;
  bool confirmed;
  std::uint32_t duration_us = 0;  // the tag's own
  // One tag in the table sets it: after the restart, raw 0 comes again unconfirmed, and the time
  // still moves from 52 to 78.
  bool stands_on = false;         // the next tag stands on its time too
};

times with_looking(const std::vector<looked>& tags) {
  stream_clock clock;
  times out;
  for (const looked& t : tags) {
    // As the reader does where it looks ahead: a damaged timestamp's frame moves on.
    const clock_event e = clock.event_of(t.raw);
    std::uint32_t ms = clock.advance(t.raw, t.confirmed, t.stands_on);
    // With durations of 24000 us, an unconfirmed 0 after 24 becomes 24 + 24 = 48; with no duration
    // known, the last time is repeated. An unconfirmed timestamp that stands still keeps what
    // advance gave it.
    if (!t.confirmed && (e == clock_event::fall_back || e == clock_event::jump))
      ms = clock.held_on();
    out.push_back(ms);
    // Set after the tag's time is worked out, since a tag starts where the one before it ends. A
    // sequence header's duration of 0 thus leaves the first frame on the header's own time.
    clock.last_duration_us = t.duration_us;
  }
  return out;
}

TEST(stream_time, what_the_following_tags_confirm_is_followed_and_nothing_else) {
  // The verdict alone can change the result. After 0 and 26, a second 26 followed by 52 gives 26
  // and 52 when unconfirmed, but 52 and 78 when confirmed. A run carried on by durations can
  // outpace its timestamps: at 1500, raw 20 is over a second behind and goes on to 2000, while raw
  // 10 against 52 is held until 60 passes it.
  const struct {
    const char* what;
    std::vector<looked> tags;
    times stream;
  } cases[] = {
      {"a damaged timestamp that falls back is held",
       {{0, true}, {26, true}, {52, true}, {0, false}, {78, true}},
       {0, 26, 52, 52, 78}},
      {"damaged timestamps' tags follow the tag before by its own duration",
       {{0, true, 24000},
        {24, true, 24000},
        {0, false, 24000},
        {0, false, 24000},
        {16777268, false, 24000},
        {120, true, 24000}},
       {0, 24, 48, 72, 96, 120}},
      {"a damaged jump is held, and nothing shifts",
       {{0, true}, {26, true}, {16777268, false}, {78, true}},
       {0, 26, 26, 78}},
      {"a confirmed jump is a gap", {{0, true}, {26, true}, {60000, true}}, {0, 26, 60000}},
      {"a confirmed restart under a second in",
       {{0, true}, {26, true}, {52, true}, {0, true}, {26, true}},
       {0, 26, 52, 78, 104}},
      {"standing timestamps advance by each tag's own duration once the next stands too",
       {{0, true, 26122}, {0, true, 26122}, {0, false, 26122}, {0, false, 26122}},
       {0, 26, 52, 78}},
      {"a standing pair the next tag leaves is held", {{0, true, 26122}, {0, false}}, {0, 0}},
      {"a sequence header holds no frame: the first frame stands at its time",
       {{0, true, 0}, {0, true, 23219}, {23, true}},
       {0, 0, 23}},
      {"once a step is seen, a standing timestamp the next tag does not step on from stands",
       {{0, true, 26122}, {26, true, 26122}, {26, false, 26122}, {52, true}},
       {0, 26, 26, 52}},
      {"a frame on the last one's time that the next steps on from starts a new session",
       {{0, true, 26122}, {26, true, 26122}, {26, true, 26122}, {52, true}},
       {0, 26, 52, 78}},
      {"after a restart, timestamps that stand still advance by each tag's own duration",
       {{0, true, 26122},
        {26, true, 26122},
        {0, true, 26122},
        {0, false, 26122, true},
        {0, false, 26122},
        {0, false, 26122}},
       {0, 26, 52, 78, 104, 130}},
      {"a run the timestamps leave more than a second behind goes on from its end",
       {{0, true, 500000},
        {0, true, 500000},
        {0, false, 500000},
        {0, false, 500000},
        {20, true, 500000},
        {40, true}},
       {0, 500, 1000, 1500, 2000, 2020}},
      {"the line behind a run catches up without going back",
       {{0, true, 26122}, {0, true, 26122}, {0, true, 26122}, {10, true}, {60, true}},
       {0, 26, 52, 52, 60}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_looking(c.tags), c.stream) << c.what;
}

// Where a new session's frame grid starts: AAC frames of 1024 samples at 44.1 kHz, tags at
// their times cut to the millisecond (frame 216 at 5015 ms), as nginx-rtmp writes them.
TEST(stream_time, a_new_session_lays_its_grid_where_the_frames_before_it_end) {
  // 44100 divides the ticks of a second exactly, into 16000 a sample, so a frame is 16384000 ticks
  // with nothing rounded away.
  constexpr std::uint64_t frame = 1024 * (705600000 / 44100);  // ticks
  constexpr std::uint64_t ms = grid_ticks_per_ms;
  // With this grid, frames are counted from the time zero given to lay_grid: with zero at 1000 ms,
  // a tag at 6015 is frame 216 again.
  const stream_grid zero_grid{};
  // The grid keeps the fraction that millisecond times lose. Frame 216 runs from 5015.51 to
  // 5038.73 ms, so a session given 5038 starts at 217 frames, not at 5038 ms. Given 5041 or 5036,
  // more than two milliseconds away, the old grid stays. A tag at 5020 matches no frame start, so
  // it ends at 5020 ms plus one frame.
  const struct {
    const char* what;
    std::uint32_t last_ms, given_ms;  // the last tag's time, and the new session's first
    std::uint64_t duration;           // the last tag's, ticks
    stream_grid before;
    std::uint64_t zero;  // time zero, ticks
    stream_grid after;
  } cases[] = {
      {"the frames' end, not the time the session was given",
       5015,
       5038,
       frame,
       zero_grid,
       0,
       {true, 217 * frame}},
      {"from a late time zero",
       6015,
       6038,
       frame,
       zero_grid,
       1000 * ms,
       {true, 1000 * ms + 217 * frame}},
      {"a last tag a frame before time zero",
       977,
       1000,
       frame,
       zero_grid,
       1000 * ms,
       {true, 1000 * ms}},
      {"from the grid a session before laid",
       5247,
       5270,
       frame,
       {true, 217 * frame},
       0,
       {true, 227 * frame}},
      {"a last tag off the grid ends by its own time",
       5020,
       5043,
       frame,
       zero_grid,
       0,
       {true, 5020 * ms + frame}},
      {"a session given a time beyond reach of the frames' end keeps the grid", 5015, 5041, frame,
       zero_grid, 0, zero_grid},
      {"and one given a time before it",
       5015,
       5036,
       frame,
       {true, 3 * frame},
       0,
       {true, 3 * frame}},
      {"a last tag of unknown duration keeps the grid", 5015, 5038, 0, zero_grid, 0, zero_grid},
  };
  for (const auto& c : cases) {
    stream_clock before;
    before.started = true;
    before.last_stream = c.last_ms;
    before.last_duration_ticks = c.duration;
    before.grid = c.before;
    stream_clock after = before;
    after.last_stream = c.given_ms;
    // By now the clock holds the new session's first time, so the last tag's time is found only in
    // `before`.
    after.lay_grid(before, c.zero);
    EXPECT_EQ(after.grid.own, c.after.own) << c.what;
    EXPECT_EQ(after.grid.ticks, c.after.ticks) << c.what;
  }
}

}  // namespace
}  // namespace ostrandel
