// `ostrandel decode --seek T --length 1` against the whole decode of the same file from its
// sample round(T x rate); for GStreamer's Speex, whose tags stand off its frames, from the tag
// that holds T on the stream's continuous time line plus the samples into it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/cli/reference.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/real_writers.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// One payload as the time line has it: its tag's stream time and what it decodes to.
struct timed_payload {
  std::uint32_t stream_ms;
  std::uint32_t samples;  // per channel
};

struct seek_file {
  std::string path;
  std::vector<timed_payload> payloads;
  // The largest difference allowed; 0: bit for bit. Where a decoder fills bands from a noise
  // generator of its own (AAC's noise substitution, Nellymoser's bands coded with no bits), it
  // starts afresh at a reset, so those bands cannot come out as in the whole decode (more
  // pre-roll does not bring them closer).
  float bar = 0;
};

struct seek_case {
  const char* name;
  std::function<seek_file()> make;
};

void PrintTo(const seek_case& c, std::ostream* out) {
  *out << c.name;
}

// A tone and pink noise, a tone a channel when stereo, four seconds: frames of every size, and
// a bit reservoir that is used.
// The noise has a fixed seed: cases that share a file may make it at the same time, and the
// last one made must be the same file.
std::string tone_and_noise(bool stereo) {
  const std::string inputs =
      "-f lavfi -i sine=frequency=440:duration=4 -f lavfi -i anoisesrc=d=4:c=pink:a=0.2:seed=1";
  if (!stereo) return inputs + " -filter_complex [0:a][1:a]amix=inputs=2[a] -map [a]";
  return inputs +
         " -f lavfi -i sine=frequency=660:duration=4 -filter_complex"
         " '[1:a]asplit[n1][n2];[0:a][n1]amix[l];[2:a][n2]amix[r];[l][r]amerge=inputs=2[a]'"
         " -map [a]";
}

const std::string tone = "-f lavfi -i sine=frequency=440:duration=4";

// ffprobe's audio packets, each decoding to `frame` samples, or for PCM to its bytes.
std::vector<timed_payload> probed_payloads(const std::string& path, std::uint32_t frame,
                                           std::uint32_t pcm_bytes_per_sample = 0) {
  std::vector<timed_payload> out;
  for (const reference_packet& p : ffprobe_audio_packets(path))
    out.push_back({p.pts_ms, pcm_bytes_per_sample ? p.size / pcm_bytes_per_sample : frame});
  return out;
}

seek_file ffmpeg_file(const std::string& name, const std::string& arguments, std::uint32_t frame,
                      std::uint32_t pcm_bytes = 0, float bar = 0) {
  const std::string path = make_with_ffmpeg("exact_" + name + ".flv", arguments);
  return {path, probed_payloads(path, frame, pcm_bytes), bar};
}

// AAC's noise bands' own level in these files: the largest difference seen was 2.4e-4.
constexpr float aac_noise_bar = 5e-4f;
// Nellymoser's on a tone: ffmpeg_pre_roll_test measured 8.2e-4 at its frames.
constexpr float nellymoser_bar = 1.5e-3f;

seek_file media_file(const char* name, std::uint32_t frame, std::uint32_t pcm_bytes = 0,
                     float bar = 0) {
  const std::string path = make_media(played(name));
  return {path, probed_payloads(path, frame, pcm_bytes), bar};
}

// The continuous time line over timestamps as written: a fall back of more than a second
// goes on from the previous time plus the last step between audio tags.
std::vector<timed_payload> continued(std::vector<timed_payload> raw) {
  std::uint32_t last_raw = raw.front().stream_ms, last = last_raw, step = 0;
  for (auto& p : raw) {
    const std::uint32_t r = p.stream_ms;
    if (r >= last_raw) {
      if (r != last_raw && r - last_raw <= 1000) step = r - last_raw;
      p.stream_ms = last + (r - last_raw);
    } else {
      EXPECT_GT(last_raw - r, 1000u) << "only restarts in these files";
      p.stream_ms = last + step;
    }
    last_raw = r;
    last = p.stream_ms;
  }
  return raw;
}

void write_bytes(const std::string& path, const bytes& b) {
  const std::string part = path + ".part" + std::to_string(getpid());
  std::ofstream(part, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  std::rename(part.c_str(), path.c_str());
}

// A second publishing session from the middle on: the audio and video timestamps restart at 0.
seek_file restarted(const seek_file& original, const std::string& name) {
  flv_parts parts = split_flv(read_file(original.path));
  const std::size_t middle = parts.records.size() / 2;
  const std::uint32_t restart_at = parts.records[middle].timestamp;
  for (std::size_t i = middle; i < parts.records.size(); ++i)
    parts.records[i].timestamp -= std::min(restart_at, parts.records[i].timestamp);
  const std::string path = generated_path("exact_restarted_" + name + ".flv");
  write_bytes(path, join_flv(parts.header, parts.records));
  std::vector<timed_payload> raw;
  for (const flv_record& r : parts.records) {
    const bool aac = !r.data.empty() && r.data[0] >> 4 == 10;
    if (r.type == 8 && r.data.size() > (aac ? 2u : 1u) && !(aac && r.data[1] == 0))
      raw.push_back({r.timestamp, original.payloads[0].samples});
  }
  EXPECT_EQ(raw.size(), original.payloads.size());
  return {path, continued(raw), original.bar};
}

// Two copies joined byte for byte, as `cat a.flv a.flv` leaves them.
seek_file joined(const seek_file& original, const std::string& name) {
  const std::string path = generated_path("exact_joined_" + name + ".flv");
  const bytes one = read_file(original.path);
  bytes two = one;
  two.insert(two.end(), one.begin(), one.end());
  write_bytes(path, two);
  std::vector<timed_payload> raw = original.payloads;
  raw.insert(raw.end(), original.payloads.begin(), original.payloads.end());
  return {path, continued(raw), original.bar};
}

// Every tenth frame's tag, from the fourth on, on the time of the tag before, as a writer that
// gives a frame the time it last sent: the pair plays one after the other, and the tags after
// it keep their times.
seek_file shared_times(const seek_file& original, const std::string& name) {
  flv_parts parts = split_flv(read_file(original.path));
  std::uint32_t frames = 0, last_ms = 0;
  for (flv_record& r : parts.records) {
    if (r.type != 8 || r.data.size() <= 1) continue;
    if (frames++ % 10 == 3) r.timestamp = last_ms;
    last_ms = r.timestamp;
  }
  const std::string path = generated_path("exact_shared_times_" + name + ".flv");
  write_bytes(path, join_flv(parts.header, parts.records));
  return {path, original.payloads, original.bar};
}

// The same stream as an Enhanced FLV track: each legacy audio tag rewritten as the ExHeader tag
// of the same payload (AAC's sequence header a SequenceStart), so that the rules see the coded
// frames behind the ExHeader.
seek_file enhanced(const seek_file& original, const std::string& name) {
  flv_parts parts = split_flv(read_file(original.path));
  for (flv_record& r : parts.records) {
    if (r.type != 8 || r.data.empty()) continue;
    const bool aac = r.data[0] >> 4 == 10;
    const bool sequence_start = aac && r.data.size() > 1 && r.data[1] == 0;
    bytes ex = {static_cast<std::uint8_t>(0x90 | (sequence_start ? 0 : 1))};
    const char* fourcc = aac ? "mp4a" : ".mp3";
    ex.insert(ex.end(), fourcc, fourcc + 4);
    ex.insert(ex.end(), r.data.begin() + (aac ? 2 : 1), r.data.end());
    r.data = ex;
  }
  const std::string path = generated_path("exact_enhanced_" + name + ".flv");
  write_bytes(path, join_flv(parts.header, parts.records));
  return {path, original.payloads, original.bar};
}

// GStreamer's Speex: ffprobe lists its header and comment packets first, which are no audio.
// A held saw: past the 140 packets of pre-roll from the start, the seek comes within 3.2e-5 of
// the whole decode (the filters' memory of a held tone dies away slowly).
seek_file gstreamer_speex() {
  const std::string path = make_real_file("gst_speex.flv");
  std::vector<timed_payload> payloads = probed_payloads(path, 320);
  payloads.erase(payloads.begin(), payloads.begin() + 2);
  // Its tags after the first stand 9 ms before their frames (0, 11, 31, ... for frames of 20 ms),
  // as its encoder leaves its lookahead out: the seek places them on the frames.
  return {path, payloads, 1e-4f};
}

// With Sorenson video beside the audio, from `tone_and_noise(stereo)`'s inputs.
std::string with_video(bool stereo) {
  const std::string audio = tone_and_noise(stereo);
  const std::size_t filter = audio.find(" -filter_complex");
  return audio.substr(0, filter) + " -f lavfi -i testsrc2=size=160x120:rate=25:duration=4" +
         audio.substr(filter) + " -map " + (stereo ? "3" : "2") + ":v -c:v flv1";
}

// What `ffmpeg -ss 1 -i F -c copy` keeps of the original: its audio's first frame may come after
// its sequence header's time.
seek_file cut(const seek_file& original, const std::string& name, std::uint32_t frame) {
  return ffmpeg_file("cut_" + name, "-ss 1 -i '" + original.path + "' -c copy -f flv", frame, 0,
                     original.bar);
}

std::vector<seek_case> cases() {
  return {
      {"pcm16", [] { return media_file("pcm16", 0, 4); }},
      {"pcm8_video", [] { return media_file("pcm8_video", 0, 1); }},
      {"mp3_cbr_128k",
       [] {
         return ffmpeg_file("mp3_cbr",
                            tone_and_noise(true) + " -c:a libmp3lame -ar 44100 -b:a 128k", 1152);
       }},
      {"mp3_vbr",
       [] {
         return ffmpeg_file("mp3_vbr", tone_and_noise(true) + " -c:a libmp3lame -ar 44100 -q:a 2",
                            1152);
       }},
      {"mp3_32k_at_22k",
       [] {
         return ffmpeg_file("mp3_22k",
                            tone_and_noise(false) + " -c:a libmp3lame -ar 22050 -b:a 32k", 576);
       }},
      {"mp3_48k",
       [] {
         return ffmpeg_file("mp3_48k", tone_and_noise(true) + " -c:a libmp3lame -ar 48000 -b:a 96k",
                            1152);
       }},
      {"aac_lc", [] { return media_file("aac_lc", 1024, 0, aac_noise_bar); }},
      {"aac_lc_video", [] { return media_file("aac_lc_video", 1024, 0, aac_noise_bar); }},
      {"aac_lc_no_noise_substitution",
       [] {
         return ffmpeg_file("aac_no_pns", tone_and_noise(true) + " -c:a aac -aac_pns 0 -ar 44100",
                            1024);
       }},
      {"mp3_restarted",
       [] {
         return restarted(
             ffmpeg_file("mp3_cbr", tone_and_noise(true) + " -c:a libmp3lame -ar 44100 -b:a 128k",
                         1152),
             "mp3");
       }},
      {"aac_restarted",
       [] {
         return restarted(
             ffmpeg_file("aac_no_pns", tone_and_noise(true) + " -c:a aac -aac_pns 0 -ar 44100",
                         1024),
             "aac");
       }},
      // Targets in both frames of a pair (0.3333, 1.90907, 2.7001 s).
      {"mp3_shared_times",
       [] {
         return shared_times(
             ffmpeg_file("mp3_cbr", tone_and_noise(true) + " -c:a libmp3lame -ar 44100 -b:a 128k",
                         1152),
             "mp3");
       }},
      {"mp3_enhanced",
       [] {
         return enhanced(
             ffmpeg_file("mp3_22k", tone_and_noise(false) + " -c:a libmp3lame -ar 22050 -b:a 32k",
                         576),
             "mp3");
       }},
      {"aac_enhanced",
       [] {
         return enhanced(ffmpeg_file("aac_no_pns",
                                     tone_and_noise(true) + " -c:a aac -aac_pns 0 -ar 44100", 1024),
                         "aac");
       }},
      {"adpcm_22k",
       [] {
         return ffmpeg_file("adpcm_22k", tone_and_noise(false) + " -c:a adpcm_swf -ar 22050", 4096);
       }},
      {"adpcm_stereo_44k",
       [] {
         return ffmpeg_file("adpcm_44k", tone_and_noise(true) + " -c:a adpcm_swf -ar 44100", 4096);
       }},
      {"alaw",
       [] { return ffmpeg_file("alaw", tone_and_noise(false) + " -c:a pcm_alaw -ar 8000", 0, 1); }},
      {"mulaw",
       [] {
         return ffmpeg_file("mulaw", tone_and_noise(false) + " -c:a pcm_mulaw -ar 8000", 0, 1);
       }},
      // 140 packets of pre-roll: from 2.8 s on the seeks start after the stream's first tag.
      {"speex",
       [] {
         return ffmpeg_file("speex", tone_and_noise(false) + " -c:a libspeex -ar 16000", 320);
       }},
      // Two frames a packet, without a header: every frame plays.
      {"speex_two_frames",
       [] {
         return ffmpeg_file("speex_two",
                            tone_and_noise(false) + " -c:a libspeex -ar 16000 -frames_per_packet 2",
                            640);
       }},
      {"speex_gstreamer", gstreamer_speex},
      // On a tone: pink noise lies mostly in the bands coded with no bits.
      {"nellymoser_8k",
       [] {
         return ffmpeg_file("nellymoser_8k", tone + " -c:a nellymoser -ar 8000", 256, 0,
                            nellymoser_bar);
       }},
      {"nellymoser_22k",
       [] {
         return ffmpeg_file("nellymoser_22k", tone + " -c:a nellymoser -ar 22050", 256, 0,
                            nellymoser_bar);
       }},
      {"aac_video_copy_cut",
       [] {
         return cut(ffmpeg_file("aac_no_pns_video",
                                with_video(true) + " -c:a aac -aac_pns 0 -ar 44100 -f flv", 1024),
                    "aac", 1024);
       }},
      {"mp3_video_copy_cut",
       [] {
         return cut(
             ffmpeg_file("mp3_video",
                         with_video(false) + " -c:a libmp3lame -ar 22050 -b:a 32k -f flv", 576),
             "mp3", 576);
       }},
      {"mp3_joined",
       [] {
         return joined(
             ffmpeg_file("mp3_22k", tone_and_noise(false) + " -c:a libmp3lame -ar 22050 -b:a 32k",
                         576),
             "mp3");
       }},
  };
}

wav_contents decode_wav(const std::string& path, const std::vector<std::string>& options) {
  const std::string out = generated_path("exact_" + std::to_string(getpid()) + ".wav");
  std::vector<std::string> args = {"decode", path, "-o", out};
  args.insert(args.end(), options.begin(), options.end());
  const command_result r = run_with_module(args);
  EXPECT_EQ(r.status, 0) << r.err;
  wav_contents w = read_wav(out);
  std::remove(out.c_str());
  return w;
}

// The sample at `seconds`: the whole decode's sample round(seconds x rate), or its end.
std::size_t sample_at(std::size_t total, double seconds, std::uint32_t rate) {
  return std::min<std::size_t>(total, static_cast<std::size_t>(std::llround(seconds * rate)));
}

class exact_seek : public ::testing::TestWithParam<seek_case> {};

TEST_P(exact_seek, plays_the_whole_decode_from_the_sample_at_the_target) {
  const seek_file f = GetParam().make();
  ASSERT_GT(f.payloads.size(), 20u);
  const wav_contents full = decode_wav(f.path, {});
  const std::size_t channels = full.channels, total = full.samples.size() / channels;
  std::size_t listed = 0;
  for (const timed_payload& p : f.payloads)
    listed += p.samples;
  ASSERT_EQ(listed, total) << "the time line's payloads are the decode's";
  const double end_s = (f.payloads.back().stream_ms - f.payloads.front().stream_ms) / 1000.0;

  // Inside frames, none on a tag's start; the nearer tag lies after some targets, before
  // others; the last just before the last tag.
  int inside = 0;
  for (const double target :
       {0.0, 0.0105, 0.3333, 0.98765, 1.5, 1.90907, 2.2222, 2.7001, end_s - 0.004}) {
    const std::string text = std::to_string(target);
    const double seconds = std::stod(text);  // what the command is given
    SCOPED_TRACE(::testing::Message() << "seek to " << text << " s");
    const std::size_t from = sample_at(total, seconds, full.rate);
    const std::size_t count = std::min<std::size_t>(full.rate, total - from);
    const wav_contents part = decode_wav(f.path, {"--seek", text, "--length", "1"});
    ASSERT_EQ(part.rate, full.rate);
    ASSERT_EQ(part.samples.size(), count * channels);
    const float* expected = full.samples.data() + from * channels;
    float largest = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < count * channels; ++i) {
      const float d = std::fabs(part.samples[i] - expected[i]);
      largest = std::max(largest, d);
      differing += d != 0;
    }
    if (f.bar > 0) {
      EXPECT_LE(largest, f.bar);
    } else {
      EXPECT_EQ(differing, 0u) << "largest difference " << largest;
    }
    inside += from > 0;
  }
  EXPECT_GE(inside, 8);

  // At the end and past it: nothing.
  for (const double seconds : {end_s + 0.5, end_s + 60.0}) {
    const wav_contents none = decode_wav(f.path, {"--seek", std::to_string(seconds)});
    EXPECT_EQ(none.samples.size(), 0u) << seconds;
  }
}

INSTANTIATE_TEST_SUITE_P(files, exact_seek, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrandel::testing
