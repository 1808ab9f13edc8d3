// Files the component cannot use, through every command: one line, status 1, no crash.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/cli/reference.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Written whole under a name of its own, then renamed: test processes run side by side.
std::string write_file(const std::string& name, const std::string& bytes) {
  const std::string path = generated_path(name);
  const std::string part = path + ".part" + std::to_string(getpid());
  std::ofstream(part, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::rename(part, path);
  return path;
}

std::string head_of(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

struct bad_file {
  std::string name;
  std::function<std::string()> make;  // makes the file when a test needs it; returns its path
  std::string message;
};

void PrintTo(const bad_file& f, std::ostream* out) {
  *out << f.name;
}

std::vector<bad_file> bad_files() {
  const std::string data_error = "Unsupported format or corrupted file";
  // The contract's text, with the reason the check of the opening finds.
  const std::string no_audio = data_error + " (no audio tag at all)";
  return {
      {"missing", [] { return generated_path("no_such_file.flv"); }, "File not found"},
      {"empty", [] { return write_file("empty.flv", ""); }, data_error},
      {"header_only",
       [] { return write_file("header_only.flv", head_of(make_media(played("mp3_stereo")), 9)); },
       no_audio},
      // Cut inside the onMetaData tag: the tag that would settle the stream is never reached.
      {"truncated",
       [] { return write_file("truncated.flv", head_of(make_media(played("aac_lc")), 100)); },
       no_audio},
      {"random_bytes", [] { return write_file("random.flv", random_bytes(4096)); }, data_error},
      {"random_after_header",
       [] {
         return write_file("random_after_header.flv",
                           std::string("FLV\x01\x05\0\0\0\x09", 9) + random_bytes(4096));
       },
       no_audio},
      {"no_audio",
       [] {
         return make_with_ffmpeg("cli_video_only.flv",
                                 "-f lavfi -i testsrc=size=64x48:rate=15:duration=1 -c:v flv1");
       },
       no_audio},
      {"a_folder",
       [] {
         const std::string path = generated_path("folder.flv");
         std::filesystem::create_directories(path);
         return path;
       },
       "Is a directory"},
  };
}

class bad_files_test : public ::testing::TestWithParam<bad_file> {};

TEST_P(bad_files_test, every_command_says_why_in_one_line_and_fails) {
  const bad_file& f = GetParam();
  const std::string path = f.make();
  const std::string line = "ostrandel: " + path + ": " + f.message;
  const std::vector<std::vector<std::string>> commands = {
      {"info", path},
      {"decode", path, "-o", generated_path("bad_" + f.name + ".wav")},
      {"packets", path},
  };
  for (const auto& args : commands) {
    const command_result r = run_with_module(args);
    EXPECT_EQ(r.signal, 0) << args[0];
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, line + "\n") << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
  const command_result r = run_with_module({"info", "--json", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, line + "\n");
  EXPECT_EQ(nlohmann::json::parse(r.out),
            (nlohmann::json::array({{{"path", path}, {"error", f.message}}})));
}

INSTANTIATE_TEST_SUITE_P(files, bad_files_test, ::testing::ValuesIn(bad_files()),
                         [](const auto& info) { return info.param.name; });

// A FIFO named like an FLV file, with no one at its other end: every command refuses it before
// opening it (which would block), in one line and well within a second.
TEST(a_fifo, is_refused_at_once_by_every_command) {
  const std::string path = generated_path("fifo." + std::to_string(getpid()) + ".flv");
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string line = "ostrandel: " + path + ": Not a regular file (a FIFO)\n";
  const std::vector<std::vector<std::string>> commands = {
      {"info", path},
      {"info", "--json", path},
      {"decode", path, "-o", generated_path("fifo." + std::to_string(getpid()) + ".wav")},
      {"packets", path},
      {"check", path},
  };
  for (const auto& args : commands) {
    const command_result r = run_watched(args, {.limit = 5});
    EXPECT_FALSE(r.killed) << args[0];
    EXPECT_LT(r.seconds, 1.0) << args[0];
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find(line), std::string::npos) << args[0] << ": " << r.err;
  }
  std::filesystem::remove(path);
}

// Writing the output into a FIFO no one reads blocks in the system: one SIGTERM still ends the
// command, at once and with a message.
TEST(a_blocked_command, ends_on_sigterm) {
  const std::string input = make_media(played("mp3_stereo"));
  const std::string output = generated_path("blocked." + std::to_string(getpid()) + ".wav");
  std::filesystem::remove(output);
  ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
  const command_result r =
      run_watched({"decode", input, "-o", output}, {.terminate_after = 0.5, .limit = 10});
  EXPECT_FALSE(r.killed);
  EXPECT_LT(r.seconds, 1.5);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ostrandel: " + input + ": ", 0), 0u) << r.err;
  std::filesystem::remove(output);
}

// A player without decoders for ADPCM, Nellymoser, G.711 and Speex describes those files as it
// always did and refuses to play them, in one line.
class without_their_decoders : public ::testing::TestWithParam<media> {};

TEST_P(without_their_decoders, legacy_files_are_described_and_playing_is_refused) {
  const media& m = GetParam();
  const std::string path = make_media(m);
  const std::string wav =
      generated_path("refused_" + m.name + "." + std::to_string(getpid()) + ".wav");
  const command_result r = run_with_module({"decode", path, "-o", wav}, without_extra_decoders);
  EXPECT_EQ(r.status, 1);
  // The contract's text, and why: the codec, or its SoundFormat where it has no name.
  const std::string start = "ostrandel: " + path + ": Unsupported file format (";
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  if (m.codec.empty())
    EXPECT_EQ(r.err.rfind(start + "SoundFormat ", 0), 0u) << r.err;
  else
    EXPECT_EQ(r.err, start + m.codec + "; no decoder for it)\n");
  EXPECT_FALSE(std::filesystem::exists(wav));
  const command_result info = run_with_module({"info", "--json", path}, without_extra_decoders);
  ASSERT_EQ(info.status, 0) << info.err;
  const auto tech = nlohmann::json::parse(info.out)[0]["tech"];
  if (m.codec.empty())
    EXPECT_FALSE(tech.contains("codec"));
  else
    EXPECT_EQ(tech["codec"], m.codec);
  EXPECT_FALSE(tech.contains("decoder"));
}

INSTANTIATE_TEST_SUITE_P(files, without_their_decoders, ::testing::ValuesIn(legacy_media()),
                         media_name());

// A file cut in the middle of its audio: the last, partial tag ends the stream quietly, and
// what came before it plays.
TEST(truncated_audio, plays_up_to_the_last_whole_tag) {
  const std::string whole = make_media(played("pcm16"));
  const std::size_t cut = std::filesystem::file_size(whole) * 3 / 5;
  const std::string path = write_file("cut_pcm16.flv", head_of(whole, cut));
  const auto all = ffprobe_audio_packets(whole);

  const command_result packets = run_with_module({"packets", path});
  EXPECT_EQ(packets.status, 0) << packets.err;
  const auto lines = lines_of(packets.out);
  ASSERT_GT(lines.size(), 5u);
  ASSERT_LT(lines.size(), all.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%u %08x", all[i].size, all[i].crc);
    EXPECT_EQ(lines[i], expected) << i;
  }

  const std::string wav = generated_path("cut_pcm16.wav");
  const command_result decode = run_with_module({"decode", path, "-o", wav});
  EXPECT_EQ(decode.status, 0) << decode.err;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    bytes += all[i].size;
  const wav_contents played_part = read_wav(wav);
  const std::vector<float> full = ffmpeg_f32(whole);
  ASSERT_EQ(played_part.samples.size(), bytes / 2);
  EXPECT_TRUE(std::equal(played_part.samples.begin(), played_part.samples.end(), full.begin()));
}

// Damage of every kind at places a fixed generator picks, in files of each codec: whatever the
// component makes of them, the command finishes, with status 0 or 1 and at most one line.
TEST(damaged_files, never_crash_or_say_more_than_one_line) {
  std::uint32_t x = 2024;
  const auto next = [&](std::uint32_t bound) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % bound;
  };
  int index = 0;
  for (const char* name : {"mp3_stereo_video", "aac_lc", "pcm8_video"}) {
    const std::string whole = make_media(played(name));
    const std::string bytes = head_of(whole, std::filesystem::file_size(whole));
    for (int kind = 0; kind < 4; ++kind) {
      std::string damaged = bytes;
      const auto size = static_cast<std::uint32_t>(damaged.size());
      if (kind == 0) {  // scattered bytes
        for (int i = 0; i < 16; ++i)
          damaged[next(size)] = static_cast<char>(next(256));
      } else if (kind == 1) {  // cut anywhere
        damaged.resize(next(size));
      } else if (kind == 2) {  // a tag header's size field, early in the file
        const std::uint32_t at = 13 + next(std::min(size - 16, 4000u));
        damaged.replace(at, 3, "\xFF\xFF\xFF");
      } else {  // a stretch repeated elsewhere
        const std::uint32_t from = next(size), to = next(size);
        damaged.insert(to, damaged.substr(from, 300));
      }
      const std::string path = write_file("damaged_" + std::to_string(index++) + ".flv", damaged);
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"info", "--json", path},
            std::vector<std::string>{"decode", path, "-o", generated_path("damaged.wav")},
            std::vector<std::string>{"packets", path, "--seek", "1"}}) {
        const command_result r = run_with_module(args);
        EXPECT_EQ(r.signal, 0) << args[0] << " " << path;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << args[0] << " " << path << ": " << r.err;
        EXPECT_LE(lines_of(r.err).size(), r.status == 0 ? 0u : 1u) << args[0] << " " << path;
      }
    }
  }
}

}  // namespace
}  // namespace ostrandel::testing
