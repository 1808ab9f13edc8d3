// On files real writers make, `info`'s length against the whole decode's, and `decode --seek S
// --length 1` against the whole decode from sample round(S × rate) on.
//
// A case marked as not exact today is one the command does not yet get right: the test then
// says what it found (the offset, in samples, at which the seek's output lines up with the
// whole decode, or the length's error) and asserts only that the command succeeds; it also says
// when such a case has come right, to be moved to the exact ones.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/cli/command_runner.h"
#include "tests/cli/reference.h"
#include "tests/support/real_writers.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Targets, in a list separated by spaces: seconds from the start, "join-0.1" / "join+0.1"
// (around the start of the second session), "end" (the whole decode's length) or "past" (a
// second after it).
struct seek_row {
  const char* file;  // in the real-writer table
  bool length_exact_today;
  const char* exact_today;      // targets the command gets right
  const char* not_exact_today;  // and those it does not yet
  // The largest difference allowed; 0: bit for bit. Decoders that fill bands from a noise
  // generator of their own (AAC's noise substitution, Nellymoser's bands coded with no bits)
  // start it afresh at a seek.
  float bar = 0;
  // The whole decode stops today: nothing to compare with.
  bool whole_decode_today = true;
};

void PrintTo(const seek_row& r, std::ostream* out) {
  *out << r.file;
}

// ffmpeg's AAC encoder codes some of the pink noise as noise bands: where the seek's output
// lines up, it differs by up to 0.01 in these files; 3 samples off, by 0.04.
constexpr float aac_noise_bar = 0.02f;
constexpr float nellymoser_bar = 1.5e-3f;

std::vector<seek_row> rows() {
  return {
      {"ffmpeg_mp3.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_mp3_video.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_mp3_22k.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_aac.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
      {"ffmpeg_aac_video.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
      {"ffmpeg_pcm_s16le.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_pcm_s16le_video.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_pcm_u8.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_adpcm.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_adpcm_video.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_nellymoser.flv", true, "0 0.3333 end past", "1.5 2.7001", nellymoser_bar},
      {"ffmpeg_nellymoser_video.flv", true, "0 0.3333 end past", "1.5 2.7001", nellymoser_bar},
      {"ffmpeg_alaw.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_mulaw.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_speex.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_speex_video.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_speex_2_frames.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_cut_aac_video.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
      {"ffmpeg_cut_mp3.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_pipe_mp3.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"ffmpeg_pipe_aac_video.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
      {"gst_mp3.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"gst_mp3_video.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"gst_aac.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"gst_aac_video.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"gst_aac_avenc_22k.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      // Targets inside the first frame, before and after the 9 ms its next tag stands early.
      {"gst_speex.flv", true, "0 0.005 0.015 0.3333 1.5 2.7001 end past", ""},
      {"gst_mulaw_streamable.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"gst_pcm.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"nginx_record_all.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
      {"nginx_record_audio.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
      {"nginx_record_mp3.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"nginx_append.flv", true, "0 0.3333 1.5 2.7001 join-0.1 join+0.1 end past", "",
       aac_noise_bar},
      {"nginx_append_mp3.flv", true, "0 0.3333 1.5 2.7001 join-0.1 join+0.1 end past", ""},
      {"nginx_append_rate_change.flv", true, "0 0.3333 1.5 2.7001 join-0.1 join+0.1 end past", "",
       aac_noise_bar},
      {"nginx_split_1.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
      {"nginx_split_2.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
      {"cat_mp3.flv", true, "0 0.3333 1.5 2.7001 join-0.1 join+0.1 end past", ""},
      {"cat_aac_video.flv", true, "0 0.3333 1.5 2.7001 join-0.1 join+0.1 end past", "",
       aac_noise_bar},
      {"head_mp3.flv", true, "0 0.3333 1.5 2.7001 end past", ""},
      {"head_aac_video.flv", true, "0 0.3333 1.5 2.7001 end past", "", aac_noise_bar},
  };
}

struct decoded {
  command_result result;
  wav_contents wav;
};

decoded decode(const std::string& path, const std::vector<std::string>& options = {}) {
  const std::string out = generated_path("real_seek_" + std::to_string(getpid()) + ".wav");
  std::vector<std::string> args = {"decode", path, "-o", out};
  args.insert(args.end(), options.begin(), options.end());
  decoded d;
  d.result = run_with_module(args);
  if (d.result.status == 0) d.wav = read_wav(out);
  std::remove(out.c_str());
  return d;
}

// Samples per channel a frame holds, for "within a frame"; PCM and G.711 count by bytes, so
// their length is exact.
std::size_t frame_of(const std::string& codec, std::uint32_t rate) {
  if (codec == "MP3") return rate >= 32000 ? 1152 : 576;
  if (codec == "AAC") return 1024;  // none of these files has SBR
  if (codec == "Speex") return 320;
  if (codec == "Nellymoser") return 256;
  if (codec == "ADPCM") return 4096;
  return 1;
}

// Where `part` lines up with `full`: the offset d (samples per channel, within ±4096) for which
// 512 of part's frames, from `probe` on, differ least from full's from from + d + probe on, by
// the sum of squared differences; nearest 0 first among equals. A decoder's own noise adds to
// the sum at every d alike, so the offset holds for those too.
struct found {
  long offset = 0;
  float largest = 0;  // the largest difference in the window there
  bool matched = false;
};

found find_offset(const std::vector<float>& full, const std::vector<float>& part,
                  std::size_t channels, std::size_t from) {
  const std::size_t frames = part.size() / channels, total = full.size() / channels;
  const std::size_t window = std::min<std::size_t>(512, frames);
  const std::size_t probe = std::min<std::size_t>(2048, (frames - window) / 2);
  const long reach = 4096;
  found best;
  double least = std::numeric_limits<double>::infinity();
  for (long step = 0; step <= 2 * reach; ++step) {
    const long d = step % 2 ? (step + 1) / 2 : -step / 2;
    const long start = static_cast<long>(from + probe) + d;
    if (start < 0 || static_cast<std::size_t>(start) + window > total) continue;
    double sum = 0;
    float largest = 0;
    for (std::size_t i = 0; i < window * channels && sum < least; ++i) {
      const float diff = part[probe * channels + i] - full[start * channels + i];
      sum += static_cast<double>(diff) * diff;
      largest = std::max(largest, std::fabs(diff));
    }
    if (sum < least) {
      least = sum;
      best = {d, largest, true};
    }
    if (sum == 0) break;
  }
  return best;
}

class real_writer_seek : public ::testing::TestWithParam<seek_row> {};

TEST_P(real_writer_seek, info_length_and_seeks_match_the_whole_decode) {
  const seek_row& row = GetParam();
  const std::string path = make_real_file(row.file);
  const decoded whole = decode(path);
  if (!row.whole_decode_today) {
    EXPECT_NE(whole.result.status, 0) << "the whole decode plays today: compare it";
    GTEST_SKIP() << "the whole decode stops today: " << whole.result.err;
  }
  ASSERT_EQ(whole.result.status, 0) << whole.result.err;
  const std::size_t channels = whole.wav.channels, rate = whole.wav.rate;
  const std::size_t total = whole.wav.samples.size() / channels;
  ASSERT_GT(total, rate) << "a second or more of audio";

  // `info`'s length.
  const command_result info = run_with_module({"info", "--json", path});
  ASSERT_EQ(info.status, 0) << info.err;
  const nlohmann::json j = nlohmann::json::parse(info.out)[0];
  const double length = j["length"].get<double>();
  const std::size_t frame =
      frame_of(j["tech"].value("codec", ""), static_cast<std::uint32_t>(rate));
  const double error = length * static_cast<double>(rate) - static_cast<double>(total);
  std::ostringstream length_says;
  length_says << "info " << length << " s (" << j.value("length_source", "") << "), decode "
              << total << " samples: " << std::llround(error) << " samples off, frame " << frame;
  const bool within = std::fabs(error) <= static_cast<double>(frame);
  if (row.length_exact_today) {
    EXPECT_TRUE(within) << length_says.str();
  } else {
    RecordProperty("length", length_says.str());
    std::cout << "length"
              << (within ? " is within a frame now, mark it: " : " not within a frame today: ")
              << length_says.str() << "\n";
  }

  // The second session's first sample: the sessions before it decoded on their own.
  double join_s = -1;
  if (const real_file& f = real_file_named(row.file); f.sessions.size() > 1) {
    const decoded first = decode(make_real_file(f.sessions[0]));
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    join_s = static_cast<double>(first.wav.samples.size() / first.wav.channels) / first.wav.rate;
  }

  std::vector<std::pair<std::string, bool>> targets;
  for (const auto& [list, exact_today] :
       {std::pair{row.exact_today, true}, std::pair{row.not_exact_today, false}}) {
    std::istringstream words(list);
    for (std::string w; words >> w;)
      targets.emplace_back(w, exact_today);
  }
  ASSERT_FALSE(targets.empty());
  for (const auto& [at, exact_today] : targets) {
    double seconds = 0;
    if (at == "end") {
      seconds = static_cast<double>(total) / rate;
    } else if (at == "past") {
      seconds = static_cast<double>(total) / rate + 1;
    } else if (at.rfind("join", 0) == 0) {
      ASSERT_GT(join_s, 0) << "a join target on a file of one session";
      seconds = join_s + std::stod(at.substr(4));
    } else {
      seconds = std::stod(at);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    seconds = std::stod(text);  // what the command is given
    SCOPED_TRACE(::testing::Message() << "seek to " << at << " = " << text << " s");
    const std::size_t from = static_cast<std::size_t>(std::llround(seconds * rate));
    const std::size_t count = from >= total ? 0 : std::min(rate, total - from);
    const decoded part = decode(path, {"--seek", text, "--length", "1"});
    ASSERT_EQ(part.result.status, 0) << part.result.err;
    // Past a change of format too, in the whole decode's: the format the stream starts in.
    ASSERT_EQ(part.wav.rate, rate);
    ASSERT_EQ(part.wav.channels, channels);
    const std::size_t got = part.wav.samples.size() / channels;

    std::ostringstream says;
    found f;
    float largest = 0;
    if (count == 0 || got == 0) {
      says << got << " samples where " << count << " were due";
    } else {
      f = find_offset(whole.wav.samples, part.wav.samples, channels, from);
      for (std::size_t i = 0; i < std::min(got, count) * channels; ++i)
        largest = std::max(largest,
                           std::fabs(part.wav.samples[i] - whole.wav.samples[from * channels + i]));
      says << "offset " << f.offset << " samples (largest difference there " << f.largest << "), "
           << got << " samples of " << count << ", largest difference at 0 " << largest;
    }
    const bool exact =
        got == count && (count == 0 || (f.matched && f.offset == 0 && largest <= row.bar));
    if (exact_today) {
      EXPECT_TRUE(exact) << says.str();
    } else {
      RecordProperty("seek_" + at, says.str());
      std::cout << "seek to " << at << (exact ? " is exact now, mark it: " : " not exact today: ")
                << says.str() << "\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(files, real_writer_seek, ::testing::ValuesIn(rows()),
                         [](const auto& info) {
                           const std::string name = info.param.file;
                           return name.substr(0, name.size() - 4);
                         });

}  // namespace
}  // namespace ostrandel::testing
