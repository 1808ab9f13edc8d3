// The real writers' files are what the table says they are: each writer's own behaviour, the
// one a test that uses the file relies on, is there in its bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/cli/reference.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/real_writers.h"

namespace ostrandel::testing {
namespace {

// A tag as the file holds it; a walk that steps over a second FLV header (a `cat` join) and
// stops at a record cut short.
struct walked_tag {
  std::uint8_t type;
  std::uint32_t ms;
  bytes data;
};
struct walked {
  std::vector<walked_tag> tags;
  int headers = 0;
};

walked walk(const bytes& f) {
  walked w;
  std::size_t at = 0;
  const auto be = [&](std::size_t o, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = v << 8 | f[o + i];
    return v;
  };
  while (at + 13 <= f.size()) {
    if (std::memcmp(&f[at], "FLV", 3) == 0) {
      ++w.headers;
      at += be(at + 5, 4) + 4;
      continue;
    }
    if (at + 11 > f.size()) break;
    const std::uint32_t size = be(at + 1, 3);
    if (at + 11 + size > f.size()) break;
    w.tags.push_back({f[at], be(at + 4, 3) | std::uint32_t{f[at + 7]} << 24,
                      bytes(f.begin() + at + 11, f.begin() + at + 11 + size)});
    at += 11 + size + 4;
  }
  return w;
}

std::vector<walked_tag> audio_of(const walked& w) {
  std::vector<walked_tag> a;
  for (const walked_tag& t : w.tags)
    if (t.type == 8) a.push_back(t);
  return a;
}

bool aac_header(const walked_tag& t) {
  return t.data.size() > 1 && t.data[0] >> 4 == 10 && t.data[1] == 0;
}

walked walk_real(const std::string& name) {
  return walk(read_file(make_real_file(name)));
}

std::vector<real_file> flv_files() {
  std::vector<real_file> out;
  for (const real_file& f : real_files())
    if (f.name.ends_with(".flv")) out.push_back(f);
  return out;
}

std::string test_name(const real_file& f) {
  return f.name.substr(0, f.name.size() - 4);
}

class real_writer_file : public ::testing::TestWithParam<real_file> {};

TEST_P(real_writer_file, holds_audio_and_video_as_asked) {
  const real_file& f = GetParam();
  const std::string path = make_real_file(f.name);
  const walked w = walk(read_file(path));
  EXPECT_GE(audio_of(w).size(), 10u);
  bool video = false;
  for (const walked_tag& t : w.tags)
    video |= t.type == 9;
  EXPECT_EQ(video, f.with_video);
  EXPECT_EQ(w.headers, f.writer == "cat" ? 2 : 1);
  EXPECT_NE(ffprobe_stream(path).sample_rate, 0u);
}

INSTANTIATE_TEST_SUITE_P(table, real_writer_file, ::testing::ValuesIn(flv_files()),
                         [](const auto& info) { return test_name(info.param); });

// The audio frames of a file with their times, sequence headers left out.
std::vector<std::pair<std::uint32_t, bytes>> frames_of(const walked& w) {
  std::vector<std::pair<std::uint32_t, bytes>> out;
  for (const walked_tag& t : audio_of(w))
    if (!aac_header(t)) out.emplace_back(t.ms, t.data);
  return out;
}

TEST(real_writers, nginx_records_a_push_as_fast_as_ffmpeg_sends_it_whole) {
  // Every frame the source holds, at its own time: pushing without -re loses nothing.
  const auto source = frames_of(walk_real("src_aac_h264_5s.flv"));
  EXPECT_EQ(frames_of(walk_real("nginx_record_all.flv")), source);
  EXPECT_EQ(frames_of(walk_real("nginx_record_audio.flv")), source);
  EXPECT_EQ(frames_of(walk_real("nginx_record_mp3.flv")), frames_of(walk_real("src_mp3_6s.flv")));
}

TEST(real_writers, nginx_record_append_goes_on_from_the_last_tag) {
  // With video last in the record, the re-published audio starts before the last audio tag.
  const std::vector<walked_tag> a = audio_of(walk_real("nginx_append.flv"));
  int fall_backs = 0;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i].ms >= a[i - 1].ms) continue;
    ++fall_backs;
    EXPECT_LT(a[i - 1].ms - a[i].ms, 200u);
    EXPECT_TRUE(aac_header(a[i])) << "the new session starts with its sequence header";
  }
  EXPECT_EQ(fall_backs, 1);

  // Audio only, the first new frame stands on the last one's time.
  const std::vector<walked_tag> m = audio_of(walk_real("nginx_append_mp3.flv"));
  const std::size_t half = m.size() / 2;
  for (std::size_t i = 1; i < m.size(); ++i)
    EXPECT_GE(m[i].ms, m[i - 1].ms);
  EXPECT_EQ(m[half].ms, m[half - 1].ms) << "two sessions of as many frames";
}

TEST(real_writers, nginx_record_append_keeps_a_change_of_setup) {
  std::vector<bytes> configs;
  for (const walked_tag& t : audio_of(walk_real("nginx_append_rate_change.flv")))
    if (aac_header(t) && (configs.empty() || configs.back() != t.data)) configs.push_back(t.data);
  ASSERT_EQ(configs.size(), 2u);
  // AudioSpecificConfig: rate index 4 (44.1 kHz) with 2 channels, then 7 (22.05 kHz) with 1.
  EXPECT_EQ((configs[0][2] & 7) << 1 | configs[0][3] >> 7, 4);
  EXPECT_EQ((configs[1][2] & 7) << 1 | configs[1][3] >> 7, 7);
  EXPECT_EQ(configs[0][3] >> 3 & 15, 2);
  EXPECT_EQ(configs[1][3] >> 3 & 15, 1);
}

TEST(real_writers, nginx_split_parts_start_from_zero_at_a_keyframe) {
  for (const char* name : {"nginx_split_1.flv", "nginx_split_2.flv"}) {
    SCOPED_TRACE(name);
    const walked w = walk_real(name);
    const std::vector<walked_tag> a = audio_of(w);
    ASSERT_FALSE(a.empty());
    std::size_t first_frame = 0;
    while (first_frame < a.size() && aac_header(a[first_frame]))
      ++first_frame;
    ASSERT_LT(first_frame, a.size());
    EXPECT_LE(a[first_frame].ms, 50u);
    for (const walked_tag& t : w.tags) {
      if (t.type != 9 || t.data.size() < 2 || t.data[1] == 0) continue;
      EXPECT_EQ(t.data[0] >> 4, 1) << "the first video frame is a keyframe";
      break;
    }
  }
  // The second part holds the rest of the push.
  const std::vector<walked_tag> second = audio_of(walk_real("nginx_split_2.flv"));
  EXPECT_GE(second.back().ms, 1000u);
}

TEST(real_writers, gstreamer_writes_speex_header_and_comment_as_audio) {
  const std::vector<walked_tag> a = audio_of(walk_real("gst_speex.flv"));
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a[0].data.size(), 81u);
  EXPECT_EQ(std::string(a[0].data.begin() + 1, a[0].data.begin() + 9), "Speex   ");
  EXPECT_LT(a[1].data.size(), 81u) << "the comment packet";
}

TEST(real_writers, gstreamer_streamable_mulaw_ends_with_a_short_tag) {
  const std::vector<walked_tag> a = audio_of(walk_real("gst_mulaw_streamable.flv"));
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a[0].data.size(), a[a.size() - 2].data.size());
  EXPECT_LT(a.back().data.size(), a[0].data.size());
}

// onMetaData's duration, or -1 without one.
double metadata_duration(const walked& w) {
  for (const walked_tag& t : w.tags) {
    if (t.type != 18) continue;
    static const std::string key = "duration";
    const std::string text(t.data.begin(), t.data.end());
    const std::size_t at = text.find(key);
    if (at == std::string::npos || at + key.size() + 9 > text.size()) return -1;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
      bits = bits << 8 | t.data[at + key.size() + 1 + i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  return -1;
}

TEST(real_writers, metadata_durations_as_the_writers_leave_them) {
  // A pipe: the header is never rewritten.
  EXPECT_LE(metadata_duration(walk_real("ffmpeg_pipe_mp3.flv")), 0);
  // A cut: the duration of the whole recording.
  const walked cut = walk_real("head_mp3.flv");
  EXPECT_GT(metadata_duration(cut), audio_of(cut).back().ms / 1000.0 + 1);
  // A join: the first recording's.
  const walked join = walk_real("cat_mp3.flv");
  EXPECT_LT(metadata_duration(join) + 1, audio_of(join).size() * 1152 / 44100.0);
  // nginx writes none.
  EXPECT_LT(metadata_duration(walk_real("nginx_record_all.flv")), 0);
  // GStreamer's flvmux: the last audio tag's time, what that frame lasts left out.
  for (const char* name : {"gst_mp3.flv", "gst_aac_video.flv", "gst_speex.flv"}) {
    SCOPED_TRACE(name);
    const walked w = walk_real(name);
    EXPECT_NEAR(metadata_duration(w), audio_of(w).back().ms / 1000.0, 0.001);
  }
}

}  // namespace
}  // namespace ostrandel::testing
