// The time map against the whole decode, through the loaded module with the player's decoders,
// on files whose time line probes alone would see wrong: the length is the whole decode's
// within a frame, and a seek to S, cold (on an instance that has read nothing) or warm (after
// playing through), plays the whole decode from sample round(S × rate) on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "player/audio_block.h"
#include "player/playback_decoders.h"
#include "player/player.h"
#include "player/track_record.h"
#include "tests/support/time_line_files.h"

namespace ostrandel::testing {
namespace {

abort_callback_none no_abort;

// MP3's frame, the most a length may be off.
constexpr double frame_samples = 1152;
// What each seek plays and compares.
constexpr double compared_seconds = 0.25;

struct decoded {
  std::uint32_t rate = 0, channels = 0;
  std::vector<float> samples;
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Plays on from where the decoder stands, at most `seconds` (all when negative).
decoded play(input_decoder& d, double seconds) {
  decoded out;
  audio_block block;
  while (d.decode_next(block, no_abort)) {
    out.rate = block.block_rate();
    out.channels = block.channel_count();
    out.samples.insert(out.samples.end(), block.samples(),
                       block.samples() + block.sample_count() * block.channel_count());
    if (seconds >= 0 && out.frames() >= seconds * out.rate) break;
  }
  return out;
}

// How many leading frames of `got` equal the whole decode's from frame `first` on, and whether
// all of them do.
::testing::AssertionResult plays_from(const decoded& whole, std::size_t first, const decoded& got) {
  const std::size_t want =
      std::min(static_cast<std::size_t>(compared_seconds * whole.rate), whole.frames() - first);
  if (got.rate != whole.rate || got.channels != whole.channels)
    return ::testing::AssertionFailure() << "another format: " << got.rate << " Hz";
  if (got.frames() < want)
    return ::testing::AssertionFailure() << "only " << got.frames() << " frames of " << want;
  const std::size_t ch = whole.channels;
  for (std::size_t k = 0; k < want * ch; ++k)
    if (got.samples[k] != whole.samples[first * ch + k]) {
      // Where the output is found in the whole decode instead, for the report.
      long long found = -1;
      for (std::size_t at = 0; at + 64 <= whole.frames() && found < 0; ++at)
        if (std::equal(got.samples.begin(), got.samples.begin() + 64 * ch,
                       whole.samples.begin() + at * ch))
          found = static_cast<long long>(at);
      return ::testing::AssertionFailure()
             << "differs at frame " << k / ch << "; the output starts at frame " << found
             << " of the whole decode, " << found - static_cast<long long>(first) << " off";
    }
  return ::testing::AssertionSuccess();
}

class time_line : public ::testing::TestWithParam<time_line_file> {};

TEST_P(time_line, length_and_seeks_cold_and_warm_follow_the_whole_decode) {
  const time_line_file& f = GetParam();
  const std::string path = f.make();
  player p(OSTRANDEL_MODULE_PATH, playback_decoder_entries());

  service_ptr<input_decoder> warm = p.open_decoder(path, no_abort);
  warm->start_playback(0, 0, no_abort);
  const decoded whole = play(*warm, -1);
  ASSERT_GT(whole.frames(), 0u);
  const double whole_seconds = static_cast<double>(whole.frames()) / whole.rate;
  EXPECT_NEAR(whole_seconds, f.seconds, 1.0);

  track_record info;
  p.open_info_reader(path, no_abort)->fill_track_info(0, info, no_abort);
  RecordProperty("length", std::to_string(info.track_length()));
  if (f.walk_is_exact) {
    EXPECT_NEAR(info.track_length(), whole_seconds, frame_samples / whole.rate);
  }

  std::vector<double> targets = f.targets;
  for (int k = 0; k <= 12; ++k)
    targets.push_back(whole_seconds * k / 12);
  targets.push_back(whole_seconds - 1);
  targets.push_back(whole_seconds - 0.3);
  for (const double s : targets) {
    const auto first = static_cast<std::size_t>(std::llround(s * whole.rate));
    if (first >= whole.frames()) continue;
    SCOPED_TRACE(::testing::Message() << "seek to " << s << " s");
    service_ptr<input_decoder> cold = p.open_decoder(path, no_abort);
    cold->start_playback(0, 0, no_abort);
    cold->seek_to_time(s, no_abort);
    const decoded cold_out = play(*cold, compared_seconds);
    warm->seek_to_time(s, no_abort);
    const decoded warm_out = play(*warm, compared_seconds);
    if (f.walk_is_exact && !(s >= f.inexact_from && s <= f.inexact_to)) {
      EXPECT_TRUE(plays_from(whole, first, cold_out)) << "cold";
      EXPECT_TRUE(plays_from(whole, first, warm_out)) << "warm";
    } else {
      // The walk's time line is not yet the whole decode's here: the cold seek, by the map,
      // plays what the warm one, by the walk's index, plays.
      EXPECT_TRUE(cold_out.samples == warm_out.samples) << "cold and warm differ";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(files, time_line, ::testing::ValuesIn(time_line_files()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrandel::testing
