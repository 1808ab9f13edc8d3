// Enhanced FLV files built from ffmpeg's own streams (ffmpeg here cannot write Enhanced FLV):
// each codec's packets and configuration, as ffprobe shows them in the container ffmpeg wrote,
// put into ExHeader tags of several layouts. The command plays them as ffmpeg decodes the
// source stream, bit for bit (Opus after its pre-skip), seeks in them, and refuses them where
// the player has no decoder for them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/cli/command_runner.h"
#include "tests/cli/reference.h"
#include "tests/support/flv_builder.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

constexpr const char* seconds = "3";

std::string tone(int hz) {
  return "-f lavfi -i sine=frequency=" + std::to_string(hz) + ":duration=" + seconds;
}
const std::string mono = tone(440) + " -map 0:a";
const std::string stereo =
    tone(440) + " " + tone(660) + " -filter_complex [0:a][1:a]amerge=inputs=2[a] -map [a]";
const std::string six =
    std::string("-f lavfi -i 'aevalsrc=0.5*sin(2*PI*t*330)|0.5*sin(2*PI*t*440)") +
    "|0.5*sin(2*PI*t*550)|0.5*sin(2*PI*t*110)|0.5*sin(2*PI*t*660)" +
    "|0.5*sin(2*PI*t*770):c=5.1:s=48000:d=" + seconds + "'";

// What the SequenceStart holds.
enum class sequence {
  extradata,          // the stream's configuration as ffmpeg keeps it
  marked_streaminfo,  // "fLaC", the STREAMINFO block header, the STREAMINFO
  empty,
  none,  // no SequenceStart at all
};

// How each tag carries the track.
enum class layout {
  plain,         // [0x9T][FourCC][payload]
  track_zero,    // a one-track multitrack tag of track 0
  mod_ex,        // behind a ModEx timestamp offset
  beside_track,  // plain, each followed by a tag of an AAC track 1 that is never played
};

struct ex_case {
  std::string name;
  std::string arguments;  // ffmpeg's, for the source stream
  const char* fourcc;
  sequence start;
  layout tags;
  const char* codec;          // as info names it
  std::uint8_t multichannel;  // a MultichannelConfig of this many channels, or 0
};

void PrintTo(const ex_case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<ex_case> cases() {
  return {
      {"opus_stereo", stereo + " -c:a libopus", "Opus", sequence::extradata, layout::plain, "Opus",
       0},
      {"opus_mono", mono + " -c:a libopus -ac 1", "Opus", sequence::extradata, layout::track_zero,
       "Opus", 0},
      {"opus_5_1", six + " -c:a libopus", "Opus", sequence::extradata, layout::mod_ex, "Opus", 0},
      {"flac_16_stereo", stereo + " -c:a flac -ar 44100", "fLaC", sequence::marked_streaminfo,
       layout::plain, "FLAC", 0},
      {"flac_24_mono_96k", mono + " -c:a flac -sample_fmt s32 -ar 96000", "fLaC",
       sequence::extradata, layout::beside_track, "FLAC", 0},
      {"ac3_stereo", stereo + " -c:a ac3 -ar 48000", "ac-3", sequence::empty, layout::plain, "AC3",
       0},
      {"ac3_5_1", six + " -c:a ac3", "ac-3", sequence::empty, layout::track_zero, "AC3", 6},
      {"eac3_stereo", stereo + " -c:a eac3 -ar 44100", "ec-3", sequence::none, layout::mod_ex,
       "E-AC3", 0},
      {"aac_lc_stereo", stereo + " -c:a aac -ar 44100", "mp4a", sequence::extradata, layout::plain,
       "AAC", 0},
      {"aac_main_mono_22k", mono + " -c:a aac -profile:a aac_main -ar 22050", "mp4a",
       sequence::extradata, layout::beside_track, "AAC", 0},
      {"mp3_stereo", stereo + " -c:a libmp3lame -ar 44100", ".mp3", sequence::empty, layout::plain,
       "MP3", 0},
      {"mp3_mono_48k", mono + " -c:a libmp3lame -ar 48000", ".mp3", sequence::none,
       layout::track_zero, "MP3", 0},
  };
}

// One ExHeader tag of packet type `type` in the case's layout.
bytes ex_tag(const ex_case& c, std::uint8_t type, const bytes& payload) {
  switch (c.tags) {
    case layout::track_zero:
      return bytes{0x95, type} + text(c.fourcc) + bytes{0} + payload;
    case layout::mod_ex:  // 500000 ns
      return bytes{0x97, 0x02, 0x07, 0xA1, 0x20, type} + text(c.fourcc) + payload;
    default:
      return bytes{static_cast<std::uint8_t>(0x90 | type)} + text(c.fourcc) + payload;
  }
}

// Where the layout's ModEx offset places each packet after its tag's time.
double offset_ms(const ex_case& c) {
  return c.tags == layout::mod_ex ? 0.5 : 0.0;
}

bytes side_tag(std::uint8_t type, const bytes& payload) {
  return bytes{0x95, type} + text("mp4a") + bytes{1} + payload;
}

struct source {
  std::string path;  // the stream as ffmpeg wrote it
  std::vector<bytes> packets;
  std::vector<std::int64_t> pts_ms;
  bytes extradata;
};

const source& source_of(const ex_case& c) {
  static std::map<std::string, source> made;
  source& s = made[c.name];
  if (s.path.empty()) {
    s.path = make_with_ffmpeg("ex_" + c.name + ".nut", c.arguments);
    const std::vector<bytes> packets = ffprobe_audio_payloads(s.path);
    const std::vector<std::int64_t> pts_ms = ffprobe_audio_pts_ms(s.path);
    if (packets.size() != pts_ms.size()) throw std::runtime_error("packets without times");
    // FLAC's last packet is empty, only side data: nothing to decode.
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (packets[i].empty()) continue;
      s.packets.push_back(packets[i]);
      s.pts_ms.push_back(pts_ms[i]);
    }
    s.extradata = ffprobe_audio_extradata(s.path);
  }
  return s;
}

// Under a name of its own, then renamed: test processes run side by side.
void write_whole(const std::string& path, const bytes& data) {
  const std::string part = path + ".part" + std::to_string(getpid());
  std::ofstream(part, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  std::filesystem::rename(part, path);
}

// The Enhanced FLV file of the case, holding the source's packets from packet `from` on.
std::string enhanced_flv(const ex_case& c, std::size_t from = 0) {
  const source& s = source_of(c);
  flv_builder f;
  f.header();
  bytes start;
  switch (c.start) {
    case sequence::extradata:
      start = s.extradata;
      break;
    case sequence::marked_streaminfo:
      start = text("fLaC") + bytes{0x80} + be24(static_cast<std::uint32_t>(s.extradata.size())) +
              s.extradata;
      break;
    default:
      break;
  }
  const auto first_ms = static_cast<std::uint32_t>(std::max<std::int64_t>(0, s.pts_ms[from]));
  if (c.start != sequence::none) f.audio(first_ms, ex_tag(c, 0, start));
  if (c.multichannel) f.audio(first_ms, ex_tag(c, 4, bytes{0, c.multichannel}));
  if (c.tags == layout::beside_track) f.audio(first_ms, side_tag(0, {0x12, 0x10}));
  for (std::size_t i = from; i < s.packets.size(); ++i) {
    const auto ms = static_cast<std::uint32_t>(std::max<std::int64_t>(0, s.pts_ms[i]));
    f.audio(ms, ex_tag(c, 1, s.packets[i]));
    if (c.tags == layout::beside_track)
      f.audio(ms, side_tag(1, {0x21, static_cast<std::uint8_t>(i)}));
  }
  const std::string path =
      generated_path("ex_" + c.name + "_from_" + std::to_string(from) + ".flv");
  write_whole(path, f.trailer().data());
  return path;
}

wav_contents decoded(const std::string& path, const std::vector<std::string>& options = {}) {
  const std::string out = path + "." + std::to_string(getpid()) + ".wav";
  std::vector<std::string> args = {"decode", path, "-o", out};
  args.insert(args.end(), options.begin(), options.end());
  const command_result r = run_with_module(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  wav_contents w = read_wav(out);
  std::remove(out.c_str());
  return w;
}

class enhanced_media : public ::testing::TestWithParam<ex_case> {};

TEST_P(enhanced_media, decodes_as_ffmpeg_decodes_the_source_stream) {
  const ex_case& c = GetParam();
  const source& s = source_of(c);
  const wav_contents ours = decoded(enhanced_flv(c));
  const probed_stream probe = ffprobe_stream(s.path);
  EXPECT_EQ(ours.rate, probe.sample_rate);
  EXPECT_EQ(ours.channels, probe.channels);
  const std::vector<float> reference = ffmpeg_f32(s.path);
  ASSERT_GT(reference.size(), std::size_t{probe.sample_rate});
  EXPECT_TRUE(ours.samples == reference)
      << ours.samples.size() << " samples, ffmpeg " << reference.size();
  // The length from the tags (no onMetaData here): Opus's leaves out the pre-skip the decode
  // drops, and is exact.
  if (std::string(c.fourcc) == "Opus") {
    const command_result info = run_with_module({"info", "--json", enhanced_flv(c)});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NEAR(nlohmann::json::parse(info.out)[0]["length"].get<double>() * ours.rate,
                static_cast<double>(ours.samples.size() / ours.channels), 0.5);
  }
}

TEST_P(enhanced_media, info_names_the_codec_and_its_rate_and_channels) {
  const ex_case& c = GetParam();
  const probed_stream probe = ffprobe_stream(source_of(c).path);
  const command_result r = run_with_module({"info", "--json", enhanced_flv(c)});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto tech = nlohmann::json::parse(r.out)[0]["tech"];
  EXPECT_EQ(tech["codec"], c.codec);
  // From the configuration, a MultichannelConfig or the first frame's header.
  EXPECT_EQ(tech["samplerate"], std::to_string(probe.sample_rate));
  EXPECT_EQ(tech["channels"], std::to_string(probe.channels));
  // The AAC side track is named, never played.
  if (c.tags == layout::beside_track) {
    EXPECT_EQ(tech["other_tracks"], "1: AAC");
  }
}

TEST_P(enhanced_media, without_the_players_decoder_it_is_described_and_refused) {
  const ex_case& c = GetParam();
  const std::string path = enhanced_flv(c);
  const std::string wav = path + ".refused." + std::to_string(getpid()) + ".wav";
  const command_result r = run_with_module({"decode", path, "-o", wav}, without_extra_decoders);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrandel: " + path + ": Unsupported file format (" + c.codec +
                       "; no decoder for it)\n");
  EXPECT_FALSE(std::filesystem::exists(wav));
  const command_result info = run_with_module({"info", "--json", path}, without_extra_decoders);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)[0]["tech"]["codec"], c.codec);
}

std::vector<std::string> packet_lines(const std::vector<reference_packet>& packets,
                                      std::size_t from) {
  std::vector<std::string> lines;
  for (std::size_t i = from; i < packets.size(); ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%" PRIu32 " %08" PRIx32, packets[i].size, packets[i].crc);
    lines.emplace_back(line);
  }
  return lines;
}

// The nearest packet to `ms`, ties to the later one.
std::size_t nearest(const std::vector<std::int64_t>& pts_ms, std::int64_t ms) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < pts_ms.size(); ++i)
    if (std::llabs(pts_ms[i] - ms) <= std::llabs(pts_ms[k] - ms)) k = i;
  return k;
}

// The decoder is handed the source's packets, from the start and from where a seek lands.
TEST_P(enhanced_media, packets_are_the_sources_from_the_start_and_after_a_seek) {
  const ex_case& c = GetParam();
  const source& s = source_of(c);
  std::vector<reference_packet> reference;
  for (const reference_packet& p : ffprobe_audio_packets(s.path))
    if (p.size != 0) reference.push_back(p);  // as the source's packets are taken
  const std::string path = enhanced_flv(c);
  const command_result all = run_with_module({"packets", path});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(lines_of(all.out), packet_lines(reference, 0));
  const command_result sought = run_with_module({"packets", path, "--seek", "1.5"});
  EXPECT_EQ(sought.status, 0) << sought.err;
  EXPECT_EQ(lines_of(sought.out), packet_lines(reference, nearest(s.pts_ms, 1500)));
}

// A seek to a packet's first sample in the whole decode (Opus: plus any ModEx offset, which places
// its samples on the time line) plays what the whole decode has from there on: for FLAC, which
// needs no pre-roll, also what the file that starts at that packet decodes to. Opus, AC-3 and
// E-AC-3 are fed pre-roll first; their output has the length of that file's, plus the pre-skip
// such a file's start drops. AAC and MP3 tracks are exact seeking's tests.
TEST_P(enhanced_media, a_seek_to_a_packet_decodes_as_the_whole_file_from_that_packet_on) {
  const ex_case& c = GetParam();
  const std::string fourcc = c.fourcc;
  if (fourcc == "mp4a" || fourcc == ".mp3") GTEST_SKIP() << "exact seeking's tests";
  const source& s = source_of(c);
  const std::size_t k = nearest(s.pts_ms, 1500);
  ASSERT_GT(k, 0u);
  const wav_contents tail = decoded(enhanced_flv(c, k));
  const wav_contents whole = decoded(enhanced_flv(c));
  // The whole decode's start dropped the pre-skip, and so did the tail's: the packet starts that
  // much before the tail's first sample. A tag's whole millisecond may lie samples after it.
  std::size_t skipped = 0;
  if (fourcc == "Opus")
    skipped = (std::size_t{s.extradata[10]} | std::size_t{s.extradata[11]} << 8) * tail.channels;
  const double at =
      static_cast<double>((whole.samples.size() - tail.samples.size() - skipped) / whole.channels) /
          whole.rate +
      (fourcc == "Opus" ? offset_ms(c) / 1000.0 : 0.0);
  const wav_contents sought = decoded(enhanced_flv(c), {"--seek", std::to_string(at)});
  EXPECT_EQ(sought.rate, tail.rate);
  EXPECT_EQ(sought.channels, tail.channels);
  ASSERT_EQ(sought.samples.size(), tail.samples.size() + skipped);
  if (fourcc == "fLaC") {
    EXPECT_TRUE(std::equal(tail.samples.begin(), tail.samples.end(), sought.samples.begin()));
  }
  ASSERT_LE(sought.samples.size(), whole.samples.size());
  const float* from = whole.samples.data() + (whole.samples.size() - sought.samples.size());
  float largest = 0;
  for (std::size_t i = 0; i < sought.samples.size(); ++i)
    largest = std::max(largest, std::fabs(sought.samples[i] - from[i]));
  // AC-3's dither starts afresh at a reset: below 1.8e-4 but for the 5.1 stream's last frame,
  // where the tones stop (1.7e-3). Opus of coupled streams settles within 1.2e-7 and no closer
  // (ffmpeg_pre_roll_test).
  float bar = 0;
  if (fourcc == "ac-3" || fourcc == "ec-3") bar = 2.5e-3f;
  if (fourcc == "Opus" && sought.channels > 2) bar = 5e-7f;
  EXPECT_LE(largest, bar);
  RecordProperty("largest_difference", std::to_string(largest));
}

INSTANTIATE_TEST_SUITE_P(files, enhanced_media, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

std::size_t pre_skip_of(const ex_case& c) {
  const bytes& head = source_of(c).extradata;
  return head.size() < 12 ? 0 : std::size_t{head[10]} | std::size_t{head[11]} << 8;
}

// `decode --seek t` of the stereo file at `path` plays the whole decode from its sample
// round(t x rate) on, to its end.
void expect_seek_plays_whole_from_target(const std::string& path, const wav_contents& whole,
                                         double t) {
  SCOPED_TRACE(::testing::Message() << "seek to " << t);
  const wav_contents sought = decoded(path, {"--seek", std::to_string(t)});
  const std::size_t from = static_cast<std::size_t>(std::llround(t * whole.rate)) * 2;
  ASSERT_LT(from, whole.samples.size());
  EXPECT_EQ(sought.samples.size(), whole.samples.size() - from);
  const std::size_t n = std::min(sought.samples.size(), whole.samples.size() - from);
  EXPECT_TRUE(std::equal(sought.samples.begin(), sought.samples.begin() + static_cast<long>(n),
                         whole.samples.begin() + static_cast<long>(from)));
}

// The stereo Opus recording's encoder set up otherwise: another OpusHead, its pre-skip 120.
ex_case low_delay_opus() {
  return {"opus_stereo_low_delay",
          stereo + " -c:a libopus -application lowdelay",
          "Opus",
          sequence::extradata,
          layout::plain,
          "Opus",
          0};
}

// Two Enhanced FLV Opus recordings joined with `cat`, the second's encoder set up otherwise
// (`-application lowdelay`: another OpusHead, a pre-skip of 120 where the first has 312).
// Playing through makes the decoder anew at the second OpusHead and drops its pre-skip there
// too, while the tags' times go on over it: a seek to T still plays the whole decode from its
// sample round(T x rate) on, in the first recording, at the join and in the second.
TEST(joined_opus_recordings, a_seek_plays_the_whole_decode_from_its_target_past_a_new_pre_skip) {
  const ex_case first = cases()[0];
  const ex_case second = low_delay_opus();
  ASSERT_EQ(first.name, "opus_stereo");
  ASSERT_EQ(pre_skip_of(first), 312u);
  ASSERT_EQ(pre_skip_of(second), 120u);
  const std::string first_path = enhanced_flv(first), second_path = enhanced_flv(second);
  const std::string path = generated_path("ex_opus_joined.flv");
  write_whole(path, read_file(first_path) + read_file(second_path));
  const wav_contents whole = decoded(path);
  ASSERT_EQ(whole.rate, 48000u);
  ASSERT_EQ(whole.channels, 2u);
  // The whole decode is both recordings' decodes, one after the other, each pre-skip dropped.
  const wav_contents one = decoded(first_path), other = decoded(second_path);
  ASSERT_EQ(whole.samples.size(), one.samples.size() + other.samples.size());
  EXPECT_TRUE(std::equal(one.samples.begin(), one.samples.end(), whole.samples.begin()));
  for (const double t : {1.5, 2.99, 3.03, 3.3, 4.5, 5.9})
    expect_seek_plays_whole_from_target(path, whole, t);
  std::remove(path.c_str());
}

// The same join with the second recording's first packet, the one right after its OpusHead,
// zeroed in place (header and data), as damage on a disk does. The time that packet held is
// played as silence: the second recording's samples stand where they stand in the clean join,
// so the whole decode keeps its length. A seek to T plays the whole decode from its sample
// round(T x rate) on, also into the lost packet: the decoder is made anew in both at the
// second OpusHead's first packet that survived.
TEST(joined_opus_recordings, damage_inside_the_second_pre_skip_is_silence_and_seeks_agree) {
  const ex_case first = cases()[0];
  const ex_case second = low_delay_opus();
  const bytes one = read_file(enhanced_flv(first));
  bytes other = read_file(enhanced_flv(second));
  // Its records: the OpusHead, then the packets.
  const flv_parts parts = split_flv(other);
  ASSERT_GE(parts.records.size(), 3u);
  const flv_record& lost = parts.records[1];
  const std::uint64_t lost_from = lost.start + 4, lost_to = lost_from + 11 + lost.data.size();
  const std::string clean_path = generated_path("ex_opus_joined_clean.flv");
  write_whole(clean_path, one + other);
  std::fill(other.begin() + static_cast<long>(lost_from),
            other.begin() + static_cast<long>(lost_to), std::uint8_t{0});
  const std::string path = generated_path("ex_opus_joined_damaged.flv");
  write_whole(path, one + other);
  const wav_contents clean = decoded(clean_path), whole = decoded(path);
  ASSERT_EQ(whole.channels, 2u);
  const std::size_t rate = whole.rate;
  // The lost packet's first sample: where the first recording's decode ends.
  const wav_contents first_alone = decoded(enhanced_flv(first));
  const std::size_t lost_at = first_alone.samples.size() / 2, packet = rate / 50;
  EXPECT_EQ(whole.samples.size(), clean.samples.size());
  EXPECT_TRUE(std::equal(whole.samples.begin(),
                         whole.samples.begin() + static_cast<long>(lost_at * 2),
                         clean.samples.begin()));
  EXPECT_TRUE(std::all_of(whole.samples.begin() + static_cast<long>(lost_at * 2),
                          whole.samples.begin() + static_cast<long>((lost_at + packet) * 2),
                          [](float v) { return v == 0.0f; }));
  // The packets after it in the clean decode's places (the decoder settles to the clean
  // decode's output within a second).
  const std::size_t settled = (lost_at + rate) * 2;
  EXPECT_TRUE(std::equal(whole.samples.begin() + static_cast<long>(settled), whole.samples.end(),
                         clean.samples.begin() + static_cast<long>(settled)));
  for (const double t : {2.5, static_cast<double>(lost_at + packet / 2) / rate, 3.3, 4.5})
    expect_seek_plays_whole_from_target(path, whole, t);
  std::remove(path.c_str());
  std::remove(clean_path.c_str());
}

}  // namespace
}  // namespace ostrandel::testing
