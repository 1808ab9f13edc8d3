// What each command loads: reading track information or packets starts no decoding library;
// libavcodec comes only when a decoder has to decode (AAC's priming does, where the rate may be
// an HE-AAC core's), libsndfile only when a WAV file is written. Seen through the dynamic
// linker's own trace of the files it loads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// The file names the dynamic linker loaded ("libc.so.6", "libostrandel_lavc.so"), from the
// trace it writes to standard error under LD_DEBUG=files.
std::set<std::string> loaded_libraries(const std::string& trace) {
  std::set<std::string> out;
  for (const std::string& line : lines_of(trace)) {
    const std::size_t at = line.find("file=");
    if (at == std::string::npos) continue;
    std::string path = line.substr(at + 5, line.find_first_of(" \t", at) - at - 5);
    out.insert(path.substr(path.find_last_of('/') + 1));
  }
  return out;
}

bool has_library(const std::set<std::string>& loaded, const std::string& stem) {
  for (const std::string& name : loaded)
    if (name.rfind(stem + ".so", 0) == 0) return true;
  return false;
}

// libavcodec and the player's library on it; libsndfile, the command's library on it, and the
// codec libraries libsndfile starts with it.
const std::vector<std::string> decoder_libraries = {"libavcodec", "libostrandel_lavc"};
const std::vector<std::string> wav_libraries = {"libsndfile", "libostrandel_wav", "libmpg123",
                                                "libFLAC", "libvorbis"};
// The command's converting library comes only with a change of format, which none of these
// files has (libavcodec brings libswresample with it, so only its absence with no decoder
// tells).
const std::string converter_library = "libostrandel_resample";

struct startup_case {
  const char* name;
  const char* command;  // info, packets or decode
  const char* media;
  bool decoders;  // libavcodec expected
  bool wav;       // libsndfile expected
};

void PrintTo(const startup_case& c, std::ostream* out) {
  *out << c.name;
}

class command_startup : public ::testing::TestWithParam<startup_case> {};

TEST_P(command_startup, loads_decoding_libraries_only_when_it_decodes) {
  const startup_case& c = GetParam();
  std::vector<std::string> args = {"--module", OSTRANDEL_MODULE_PATH, c.command,
                                   make_media(played(c.media))};
  const std::string wav =
      generated_path(std::string("startup_") + c.name + "." + std::to_string(getpid()) + ".wav");
  if (std::string(c.command) == "decode") args.insert(args.end(), {"-o", wav});
  const command_result r = run_ostrandel(args, {"LD_DEBUG=files"});
  std::remove(wav.c_str());
  ASSERT_EQ(r.status, 0) << r.err;

  const std::set<std::string> loaded = loaded_libraries(r.err);
  // The trace must show the libraries it is about, or the absences below would prove nothing.
  ASSERT_TRUE(has_library(loaded, "libc")) << r.err;
  ASSERT_TRUE(has_library(loaded, "libostrandel")) << r.err;
  for (const std::string& stem : decoder_libraries)
    EXPECT_EQ(has_library(loaded, stem), c.decoders) << stem;
  EXPECT_EQ(has_library(loaded, "libsndfile"), c.wav);
  EXPECT_EQ(has_library(loaded, "libostrandel_wav"), c.wav);
  EXPECT_FALSE(has_library(loaded, converter_library));
  if (!c.decoders) {
    EXPECT_FALSE(has_library(loaded, "libswresample"));
  }
  if (!c.wav && !c.decoders) {
    for (const std::string& stem : wav_libraries)
      EXPECT_FALSE(has_library(loaded, stem)) << stem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    commands, command_startup,
    ::testing::Values(startup_case{"info_mp3", "info", "mp3_stereo", false, false},
                      startup_case{"info_mp3_video", "info", "mp3_stereo_video", false, false},
                      startup_case{"info_pcm", "info", "pcm16", false, false},
                      startup_case{"packets_mp3", "packets", "mp3_stereo", false, false},
                      startup_case{"info_aac", "info", "aac_lc", false, false},
                      startup_case{"info_aac_22k_primes", "info", "aac_lc_mono_22k", true, false},
                      startup_case{"decode_mp3", "decode", "mp3_stereo", true, true},
                      startup_case{"decode_pcm", "decode", "pcm16", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrandel::testing
