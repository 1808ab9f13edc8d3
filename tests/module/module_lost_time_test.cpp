// The time damage took, played as silence, through the loaded module: MP3 at 8 kHz whose tags
// 100 ms apart decode to 800 samples each, so that every payload's place on the time line is
// its tag's time on the frame grid. After damage every sample stands at its place, in playback
// from the start and after a seek alike; nothing changes where no damage took time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/module/module_fixture.h"

namespace ostrandel::testing {
namespace {

constexpr std::uint32_t rate = 8000, frame = 800;  // samples a tag, 100 ms

// A payload that starts with a frame sync, as MP3 payloads are handed on, but of a reserved
// layer: the restart after damage keeps none of it silent.
// 0xE2: MP3 at 8 kHz, mono; 0x3E: 16-bit PCM at 44.1 kHz, mono.
bytes payload(std::uint8_t header = 0xE2) {
  return bytes{header, 0xFF, 0xE0} + bytes(58, 0x00);
}

// Tags at the times given, 100 ms a tag; before the tag at index `damage_before`, `junk` bytes
// of zeros where a record should be (none: a clean file). The tags from there on, or from
// `after_from` on, in the format `after` says.
bytes recording(const std::vector<std::uint32_t>& ms, std::size_t damage_before = 0,
                std::size_t junk = 0, std::uint8_t after = 0xE2,
                std::size_t after_from = SIZE_MAX) {
  if (after_from == SIZE_MAX) after_from = damage_before;
  flv_builder f;
  f.header();
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (junk && i == damage_before) f.raw(bytes(junk, 0x00));
    f.audio(ms[i], payload(i < after_from ? 0xE2 : after));
  }
  return f.trailer().data();
}

std::vector<std::uint32_t> times(std::uint32_t from_ms, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count; ++i)
    out.push_back(from_ms + 100 * i);
  return out;
}

std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a,
                                     const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct played {
  std::vector<float> samples;
  std::uint32_t largest_block = 0;
};

// decode_next to the end, every payload decoded to 800 samples at 8 kHz but the `empty`-th,
// which gives none (0: none), the decoder refusing its `refused`-th payload (0: none).
played play(module_fixture& m, input_decoder& d, int refused = 0, std::size_t empty = 0) {
  m.decoder().outputs.assign(4096, {frame, rate});
  if (empty) m.decoder().outputs[empty - 1] = {0, rate};
  m.decoder().throw_on_decode =
      refused ? static_cast<int>(m.decoder().decoded.size()) + refused : 0;
  played p;
  test_sample_block block;
  while (d.decode_next(block, m.abort)) {
    EXPECT_EQ(block.block_rate(), rate);
    p.samples.insert(p.samples.end(), block.samples(), block.samples() + block.sample_count());
    p.largest_block = std::max(p.largest_block, block.sample_count());
  }
  return p;
}

// The payloads' samples are 0, 1, 2 ...: a stretch of silence shows as zeros where a payload's
// sample 1 should follow its 0. How many samples are silence between the payloads.
std::size_t silent_samples(const std::vector<float>& s) {
  std::size_t silent = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    silent += s[i] == 0 && s[i + 1] == 0;
  return silent;
}

struct lost_case {
  const char* what;
  bytes file;
  int refused;
  std::size_t silence;    // samples
  std::size_t empty = 0;  // the payload, counted from 1, that the decoder gives nothing for
};

TEST(lost_time, the_time_damage_took_is_silence_and_nothing_else_is) {
  const std::vector<std::uint32_t> lost_two = times(0, 4) + times(600, 4);
  const lost_case cases[] = {
      // Tags at 400 and 500 ms lost in zeros: their 1600 samples are silence.
      {"zeros where two tags were", recording(lost_two, 4, 300), 0, 2 * frame},
      // Zeros between two tags 100 ms apart: nothing was lost, nothing is put in.
      {"zeros that took no time", recording(times(0, 8), 4, 300), 0, 0},
      // The same gap in a clean file: a writer's gap is kept as it is.
      {"a writer's gap", recording(lost_two), 0, 0},
      // A payload the decoder refuses: its time is silence.
      {"a refused payload", recording(times(0, 8)), 5, frame},
      // After the damage time falls back, confirmed: a new session, which goes on from the
      // last tag, and nothing is lost.
      {"a new session after the damage", recording(times(0, 4) + times(0, 4), 4, 300), 0, 0},
      // Another format after the damage: a decoder made anew starts a stretch of its own, as
      // a seek to it starts it, without the one before.
      {"another format after the damage", recording(lost_two, 4, 300, 0x3E), 0, 0},
      // Another format before the damage, whose first payload gives nothing (as a long
      // pre-skip drops whole payloads): the stretch is placed from its first samples, as a seek
      // to it places it, not from the end of the stretch before.
      {"damage before another format's first samples",
       recording(times(0, 5) + times(700, 3), 5, 300, 0x3E, 4), 0, 0, 5},
  };
  for (const lost_case& c : cases) {
    SCOPED_TRACE(c.what);
    module_fixture m;
    m.put("mem:lost.flv", c.file);
    auto d = m.decoder_for("mem:lost.flv");
    d->start_playback(0, 0, m.abort);
    const played p = play(m, *d, c.refused, c.empty);
    const std::size_t payloads = 8 - (c.refused ? 1 : 0) - (c.empty ? 1 : 0);
    EXPECT_EQ(p.samples.size(), payloads * frame + c.silence);
    EXPECT_EQ(silent_samples(p.samples), c.silence);
  }
}

// Seeks to every 25 ms: the whole decode from its sample round(T x rate) on, the lost stretch
// included (the rest of its silence, then the audio after it).
TEST(lost_time, a_seek_plays_the_whole_decode_from_the_target_on) {
  module_fixture m;
  m.put("mem:lost.flv", recording(times(0, 4) + times(600, 4), 4, 300));
  auto d = m.decoder_for("mem:lost.flv");
  d->start_playback(0, 0, m.abort);
  const std::vector<float> whole = play(m, *d).samples;
  ASSERT_EQ(whole.size(), 10u * frame);
  for (int ms = 0; ms < 1000; ms += 25) {
    d->seek_to_time(ms / 1000.0, m.abort);
    const std::vector<float> sought = play(m, *d).samples;
    const std::size_t from = static_cast<std::size_t>(ms) * rate / 1000;
    EXPECT_EQ(sought.size(), whole.size() - from) << ms << " ms";
    EXPECT_TRUE(std::equal(sought.begin(), sought.end(), whole.begin() + static_cast<long>(from)))
        << ms << " ms";
  }
}

// Zeros where 99.6 s of tags were, before tags that go on at 100 s: that much silence, in
// blocks of bounded size, and from a seek into it, the rest of it. Where the zeros are too few
// to have held that time (at the fewest bytes a second of audio takes), the rest is taken as a
// writer's gap and kept as one.
TEST(lost_time, a_long_stretch_comes_in_blocks_of_bounded_size_within_what_its_bytes_held) {
  const std::vector<std::uint32_t> ms = times(0, 4) + times(100000, 4);
  {
    module_fixture m;
    m.put("mem:long.flv", recording(ms, 4, 20000));
    auto d = m.decoder_for("mem:long.flv");
    d->start_playback(0, 0, m.abort);
    const played whole = play(m, *d);
    const std::size_t lost = (100000 - 400) * rate / 1000;
    ASSERT_EQ(whole.samples.size(), 8 * frame + lost);
    EXPECT_EQ(silent_samples(whole.samples), lost);
    EXPECT_EQ(whole.largest_block, 65536u);
    d->seek_to_time(50, m.abort);
    const played sought = play(m, *d);
    const std::size_t from = 50 * rate;
    ASSERT_EQ(sought.samples.size(), whole.samples.size() - from);
    EXPECT_TRUE(std::equal(sought.samples.begin(), sought.samples.end(),
                           whole.samples.begin() + static_cast<long>(from)));
    EXPECT_LE(sought.largest_block, 65536u);
  }
  {
    module_fixture m;
    const bytes file = recording(ms, 4, 300);
    m.put("mem:short.flv", file);
    auto d = m.decoder_for("mem:short.flv");
    d->start_playback(0, 0, m.abort);
    const played whole = play(m, *d);
    // From the end of the last tag before the zeros to the end of the first after them: the
    // zeros and that tag's record (PreviousTagSize, header, data).
    const std::size_t span = 300 + 4 + 11 + payload().size();
    const std::size_t most = span * rate / 125;
    EXPECT_EQ(whole.samples.size(), 8 * frame + most);
    EXPECT_EQ(silent_samples(whole.samples), most);
  }
}

}  // namespace
}  // namespace ostrandel::testing
