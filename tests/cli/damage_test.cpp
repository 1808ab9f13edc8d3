// Damage in real recordings, decoded through the command: the decoder starts clean after it and
// plays nothing it could not decode as on clean data, and the time the damage took is silence,
// so what comes out is the clean file's decode, of its length, with silence where the frames
// the damage took were and no burst.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "tests/cli/command_runner.h"
#include "tests/cli/reference.h"
#include "tests/support/flv_builder.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/real_writers.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Under a name of its own, for test processes side by side.
std::string written(const std::string& name, const bytes& b) {
  const std::string path = generated_path(name + "." + std::to_string(getpid()) + ".flv");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

// The WAV file `decode` makes of `path`, at a path of its own.
std::string decoded_wav(const std::string& path) {
  const std::string out = generated_path("played." + std::to_string(getpid()) + "." +
                                         std::to_string(std::hash<std::string>{}(path)) + ".wav");
  const command_result r = run_with_module({"decode", path, "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

std::vector<float> decoded(const std::string& path, const std::vector<std::string>& more = {}) {
  const std::string out = path + ".wav";
  std::vector<std::string> args = {"decode", path, "-o", out};
  args.insert(args.end(), more.begin(), more.end());
  const command_result r = run_with_module(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<float> samples = read_wav(out).samples;
  std::remove(out.c_str());
  return samples;
}

// How many samples the two agree on from their starts, and from their ends.
std::size_t same_from_start(const std::vector<float>& a, const std::vector<float>& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n])
    ++n;
  return n;
}
std::size_t same_from_end(const std::vector<float>& a, const std::vector<float>& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
    ++n;
  return n;
}

float peak(const std::vector<float>& s, std::size_t from, std::size_t to) {
  float p = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i)
    p = std::max(p, std::fabs(s[i]));
  return p;
}

enum class damage {
  zeroed,   // 4,000 bytes zeroed in the middle
  swollen,  // one tag's DataSize rewritten to claim a quarter of the file more
  flipped,  // one bit of one tag's DataSize flipped: of its top byte, as high as the file holds
};

struct damaged_mp3 {
  const char* name;
  const char* video;  // ffmpeg's arguments for a video stream beside the audio, or ""
  damage how;
  std::uint32_t most_frames_lost;
};

void PrintTo(const damaged_mp3& c, std::ostream* out) {
  *out << c.name;
}

// The damaged file, and where the damage lies: the damaged tag's record and the end its
// DataSize claims (for zeros, where they start and end).
struct damaged_file {
  bytes data;
  std::uint64_t from = 0, to = 0;
};

// The audio tag (type 8) a third of the way in, its DataSize grown so that the file still holds
// what it claims.
damaged_file swell(const bytes& clean, damage how) {
  damaged_file d{clean};
  for (const auto& r : split_flv(clean).records) {
    if (r.type != 8 || r.start < clean.size() / 3) continue;
    const std::uint64_t data_at = r.start + 15, room = clean.size() - data_at;
    auto grown = static_cast<std::uint32_t>(r.data.size() + clean.size() / 4 + 7);
    if (how == damage::flipped) {
      std::uint32_t bit = 0x800000;
      while (bit >= 0x10000 && (r.data.size() | bit) > room)
        bit >>= 1;
      if (bit < 0x10000) throw std::runtime_error("no bit of the top DataSize byte fits");
      grown = static_cast<std::uint32_t>(r.data.size()) | bit;
    }
    d.data[r.start + 5] = static_cast<std::uint8_t>(grown >> 16);
    d.data[r.start + 6] = static_cast<std::uint8_t>(grown >> 8);
    d.data[r.start + 7] = static_cast<std::uint8_t>(grown);
    d.from = r.start;
    d.to = data_at + grown;
    return d;
  }
  throw std::runtime_error("no audio tag past a third of the file");
}

damaged_file damaged(const bytes& clean, damage how) {
  if (how != damage::zeroed) return swell(clean, how);
  damaged_file d{clean, clean.size() / 2, clean.size() / 2 + 4000};
  std::fill(d.data.begin() + static_cast<long>(d.from), d.data.begin() + static_cast<long>(d.to),
            0);
  return d;
}

// The time of the first audio tag at or after `offset` in the clean file, in seconds.
double time_at(const bytes& clean, std::uint64_t offset) {
  for (const auto& r : split_flv(clean).records)
    if (r.start >= offset && r.type == 8) return r.timestamp / 1000.0;
  throw std::runtime_error("no audio tag past the offset");
}

// Whether `sought` is a stretch of `played` starting within 64 samples of `at`: the millisecond
// the tags' whole-millisecond times place a seek in.
bool played_near(const std::vector<float>& sought, const std::vector<float>& played, long at) {
  for (long off = -64; off <= 64; ++off)
    if (at + off >= 0 && static_cast<std::size_t>(at + off) + sought.size() <= played.size() &&
        std::equal(sought.begin(), sought.end(), played.begin() + at + off))
      return true;
  return false;
}

const char* const with_video = "-f lavfi -i testsrc=size=160x120:rate=15:duration=20 -c:v flv1";

class damaged_recording : public ::testing::TestWithParam<damaged_mp3> {};

TEST_P(damaged_recording, plays_the_clean_decode_with_silence_for_the_frames_the_damage_took) {
  const damaged_mp3& c = GetParam();
  const std::string clean_path =
      make_with_ffmpeg(std::string("damage_") + c.name + ".flv",
                       std::string("-f lavfi -i sine=frequency=440:duration=20 ") + c.video +
                           " -c:a libmp3lame -ar 44100 -b:a 128k");
  const bytes clean_file = read_file(clean_path);
  const damaged_file bad = damaged(clean_file, c.how);
  const std::string path = written(std::string("damaged_") + c.name, bad.data);
  const std::vector<float> clean = decoded(clean_path), played = decoded(path);
  constexpr std::size_t frame = 1152;  // mono
  // Up to the damage it is the clean decode; after it, the clean decode again, at the same
  // samples, up to the end: the frames the damage took are silence of their length. In
  // between, whole frames of silence, those lost and those decoded after the damage without
  // their main data: nothing is played that is not the clean decode's.
  ASSERT_EQ(played.size(), clean.size());
  const std::size_t head = same_from_start(clean, played), tail = same_from_end(clean, played);
  ASSERT_LE(head + tail, played.size());
  const std::size_t silent = played.size() - head - tail;
  EXPECT_GT(head, clean.size() / 4);
  EXPECT_GT(tail, clean.size() / 4);
  EXPECT_EQ(head % frame, 0u);
  EXPECT_GE(silent, frame) << "a tag was lost";
  EXPECT_LE(silent, (c.most_frames_lost + 3) * frame);
  EXPECT_EQ(peak(played, head, head + silent), 0.0f);
  // No burst: around the damage nothing louder than the clean decode there.
  const std::size_t second = 44100;
  EXPECT_LE(peak(played, head - second, head + silent + second),
            peak(clean, head - second, head + silent + second));
  // A seek to T plays the whole decode from its sample round(T x rate): before the damage, into
  // the stretch a swollen size claims (playback's search finds the records inside it), and
  // after that stretch.
  const double damage_s = time_at(clean_file, bad.from),
               claimed_end_s = time_at(clean_file, bad.to);
  for (const double t :
       {head / 44100.0 - 1.3, (damage_s + claimed_end_s) / 2 + 0.7, claimed_end_s + 1.1}) {
    const std::vector<float> sought =
        decoded(path, {"--seek", std::to_string(t), "--length", "0.5"});
    ASSERT_FALSE(sought.empty()) << t;
    const auto at = static_cast<std::size_t>(std::lround(std::stod(std::to_string(t)) * 44100));
    ASSERT_LE(at + sought.size(), played.size()) << t;
    EXPECT_TRUE(std::equal(sought.begin(), sought.end(), played.begin() + static_cast<long>(at)))
        << "seek to " << t;
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    mp3, damaged_recording,
    // The tags the damage took.
    ::testing::Values(damaged_mp3{"zeroed", "", damage::zeroed, 4000 / 417 + 2},
                      damaged_mp3{"zeroed_video", with_video, damage::zeroed, 4000 / 417 + 2},
                      damaged_mp3{"swollen", "", damage::swollen, 1},
                      damaged_mp3{"swollen_video", with_video, damage::swollen, 1},
                      damaged_mp3{"flipped", "", damage::flipped, 1},
                      damaged_mp3{"flipped_video", with_video, damage::flipped, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An Enhanced FLV Opus recording: ffmpeg's libopus packets in ExHeader tags (ffmpeg here writes
// no Enhanced FLV), one coded-frames tag's DataSize with a bit of its top byte flipped. Playing
// through is the clean decode with that tag's packet silent; the decoder, made clean after it,
// is the clean decode again once Opus's pre-roll has passed; seeks agree with playing through.
TEST(damaged_enhanced_opus, plays_the_clean_decode_with_the_damaged_tags_packet_silent) {
  const std::string source = make_with_ffmpeg(
      "damage_opus.nut", "-f lavfi -i sine=frequency=440:duration=20 -c:a libopus -b:a 64k");
  const std::vector<bytes> packets = ffprobe_audio_payloads(source);
  const std::vector<std::int64_t> pts_ms = ffprobe_audio_pts_ms(source);
  const bytes head_packet = ffprobe_audio_extradata(source);
  ASSERT_EQ(packets.size(), pts_ms.size());
  ASSERT_GE(head_packet.size(), 19u);
  flv_builder f;
  f.header().audio(0, bytes{0x90} + text("Opus") + head_packet);
  for (std::size_t i = 0; i < packets.size(); ++i)
    f.audio(static_cast<std::uint32_t>(std::max<std::int64_t>(0, pts_ms[i])),
            bytes{0x91} + text("Opus") + packets[i]);
  const bytes clean_file = f.trailer().data();
  const damaged_file bad = swell(clean_file, damage::flipped);
  const std::string clean_path = written("damage_opus_clean", clean_file);
  const std::string path = written("damage_opus", bad.data);
  const std::vector<float> clean = decoded(clean_path), played = decoded(path);
  constexpr std::size_t rate = 48000, packet = 960;  // mono, 20 ms packets
  const std::size_t pre_skip = head_packet[10] | std::size_t{head_packet[11]} << 8;
  // The damaged tag's packet, and nothing else, is lost: silence of its length. Up to it, the
  // clean decode.
  ASSERT_EQ(played.size(), clean.size());
  const double damage_s = time_at(clean_file, bad.from),
               claimed_end_s = time_at(clean_file, bad.to);
  const auto damaged_sample = static_cast<std::size_t>(std::llround(damage_s * rate)) - pre_skip;
  EXPECT_EQ(same_from_start(clean, played), damaged_sample);
  EXPECT_EQ(peak(played, damaged_sample, damaged_sample + packet), 0.0f);
  // After it the decoder starts clean, without the state the packets before gave it: its
  // output comes back to the clean decode's as Opus's state does, here exact from 0.55 s on
  // (0.085 off in the first 20 ms, 0.008 at 80 ms, 2e-4 at 200 ms), and stays so.
  const std::size_t resumed = damaged_sample + packet, settled = damaged_sample + rate;
  EXPECT_TRUE(std::equal(played.begin() + static_cast<long>(settled), played.end(),
                         clean.begin() + static_cast<long>(settled)));
  float largest = 0;
  for (std::size_t i = resumed; i < settled; ++i)
    largest = std::max(largest, std::fabs(played[i] - clean[i]));
  RecordProperty("largest_difference_while_settling", std::to_string(largest));
  // No burst: nothing louder than the clean decode there.
  EXPECT_LE(peak(played, damaged_sample, settled), peak(clean, damaged_sample, settled));
  for (const double t :
       {damage_s - 1.3, (damage_s + claimed_end_s) / 2 + 0.7, claimed_end_s + 1.1}) {
    const std::vector<float> sought =
        decoded(path, {"--seek", std::to_string(t), "--length", "0.5"});
    ASSERT_FALSE(sought.empty()) << t;
    // A seek to T plays the whole decode from its sample round(T x rate), pre-skip dropped.
    EXPECT_TRUE(played_near(sought, played, std::lround(t * rate))) << "seek to " << t;
  }
  std::remove(path.c_str());
  std::remove(clean_path.c_str());
}

// The real writers' file of 4,000 bytes zeroed with dd in the middle of a 6 s stereo MP3
// recording (nine tags lost), beside the recording it was made from. Every sample after the
// hole stands at its tag's time, as in the clean decode: the same samples at the same places
// from the fourth frame after the hole on (the three before it are silent). The
// seeks land on the whole decode's sample round(T x rate), into the lost stretch too. (Its
// length against what is played: writers_length.)
TEST(zeroed_real_recording, plays_the_samples_after_the_hole_at_their_tag_times) {
  const std::string clean_path = make_real_file("src_mp3_6s.flv"),
                    path = make_real_file("zeroed_mp3.flv");
  const wav_contents clean = read_wav(decoded_wav(clean_path)),
                     played = read_wav(decoded_wav(path));
  ASSERT_EQ(played.channels, 2u);
  ASSERT_EQ(played.rate, 44100u);
  constexpr std::size_t frame = 1152;
  constexpr std::uint64_t hole_from = 40000, hole_to = 44000;  // dd's bs=1000 seek=40 count=4
  // The tags lost, on the clean file: those whose records begin in the hole.
  const flv_parts parts = split_flv(read_file(clean_path));
  std::vector<std::uint32_t> lost_ms;
  std::uint32_t after_ms = 0;
  for (const auto& r : parts.records) {
    if (r.type != 8 || r.start < hole_from) continue;
    if (r.start >= hole_to) {
      after_ms = r.timestamp;
      break;
    }
    lost_ms.push_back(r.timestamp);
  }
  ASSERT_EQ(lost_ms.size(), 9u);
  // Places on the frame grid, to which ffmpeg's whole-millisecond times round.
  const auto place = [](std::uint32_t ms) { return (ms * 441 / 10 + frame / 2) / frame * frame; };
  const std::size_t lost_from = place(lost_ms.front()), resumed = place(after_ms);
  ASSERT_EQ(resumed - lost_from, 9 * frame);
  ASSERT_EQ(played.samples.size(), clean.samples.size());
  const auto at = [&](std::size_t sample) { return static_cast<long>(sample * 2); };
  EXPECT_TRUE(std::equal(played.samples.begin(), played.samples.begin() + at(lost_from),
                         clean.samples.begin()));
  // The first three frames after the hole are decoded and silent: two whose main data began in
  // what was lost, and the one that overlaps them.
  const std::size_t clean_again = resumed + 3 * frame;
  EXPECT_TRUE(std::equal(played.samples.begin() + at(clean_again), played.samples.end(),
                         clean.samples.begin() + at(clean_again)));
  EXPECT_EQ(peak(played.samples, at(lost_from), at(clean_again)), 0.0f);
  EXPECT_LE(peak(played.samples, at(lost_from - 44100), at(clean_again + 44100)),
            peak(clean.samples, at(lost_from - 44100), at(clean_again + 44100)));
  // Seeks before, into and after the lost stretch: the whole decode from round(T x rate).
  const double lost_s = lost_from / 44100.0, resumed_s = resumed / 44100.0;
  for (const double t : {lost_s - 0.5, lost_s + 0.05, (lost_s + resumed_s) / 2, resumed_s, 4.0}) {
    const std::string text = std::to_string(t);
    const std::vector<float> sought = decoded(path, {"--seek", text, "--length", "0.5"});
    const auto from = static_cast<std::size_t>(std::lround(std::stod(text) * 44100));
    ASSERT_EQ(sought.size(), 2u * 22050) << t;
    EXPECT_TRUE(std::equal(sought.begin(), sought.end(), played.samples.begin() + at(from)))
        << "seek to " << t;
  }
}

// A recording with a 2 GiB hole of zeros after its file header (a sparse file in /tmp, made
// with truncate's call): playback's search gives up after 16 MiB, and check looks on through
// the rest of the file, a MiB at a time, to the audio after it. A hole to the end is said to be
// searched to the end.
TEST(a_long_hole, check_looks_on_past_the_search_bound_and_finds_the_audio_after_it) {
  const bytes whole = read_file(make_with_ffmpeg(
      "damage_hole_source.flv",
      "-f lavfi -i sine=frequency=440:duration=60 -c:a libmp3lame -ar 44100 -b:a 128k"));
  const std::size_t first = 9 + 4;  // the header and the first PreviousTagSize
  const std::string path = "/tmp/ostrandel_hole." + std::to_string(getpid()) + ".flv";
  constexpr std::uint64_t hole = std::uint64_t{2} << 30;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(whole.data()), first);
  }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(first + hole)), 0);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(whole.data() + first),
              static_cast<std::streamsize>(whole.size() - first));
  }
  const command_result r = run_with_module({"check", path});
  EXPECT_NE(r.out.find(path + ": error damage at 9: " + std::to_string(hole) +
                       " bytes that are no tag record, searched past; playback searches 16 MiB "
                       "past damage and stops here"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("no_audio"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("length 60.0"), std::string::npos) << r.out;
  std::remove(path.c_str());

  // The hole at the end, after the recording: nothing more is found.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(whole.data()),
              static_cast<std::streamsize>(whole.size()));
  }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(whole.size() + (40u << 20))), 0);
  const command_result end = run_with_module({"check", path});
  EXPECT_NE(end.out.find("to the end of the file, without finding a record (playback searches "
                         "16 MiB)"),
            std::string::npos)
      << end.out;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ostrandel::testing
