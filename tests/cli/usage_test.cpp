// The command's own failures: usage, the module, folders to scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

TEST(usage, wrong_command_lines_exit_with_status_2) {
  // A file that exists, so that a refusal comes from the arguments and not from a missing input.
  const std::string f = make_media(played("pcm8"));
  // The first row is an empty command line. Each decode row with an output has one bad option
  // value, so nothing else in it can explain the refusal.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"info"},
      {"decode", f},
      {"decode", f, "-o", generated_path("u.wav"), "--format", "s24"},
      {"decode", f, "-o", generated_path("u.wav"), "--seek", "-1"},
      {"decode", f, "-o", generated_path("u.wav"), "--length", "abc"},
      // NaN is no time: every numeric option refuses it, in any spelling.
      {"decode", f, "-o", generated_path("u.wav"), "--seek", "nan"},
      {"decode", f, "-o", generated_path("u.wav"), "--length", "NaN"},
      {"decode", f, "-o", generated_path("u.wav"), "--length", "-nan"},
      {"packets", f, "--seek", "nan"},
      {"packets", f, "--seek", "inf"},
      {"packets"},
      {"packets", f, "extra"},
      {"scan"},
      {"info", "--bogus", f},
  };
  for (const auto& args : cases) {
    const command_result r = run_with_module(args);
    std::string shown;
    for (const auto& a : args)
      shown += a + " ";
    // Status 2 keeps a wrong command line apart from a failed operation, which the tests below
    // expect to end with 1.
    EXPECT_EQ(r.status, 2) << shown << r.err;
    // A crash would also be a failure, so the test asks that no signal ended the command.
    EXPECT_EQ(r.signal, 0) << shown;
    EXPECT_NE(r.err, "") << shown;
  }
}

TEST(usage, help_succeeds) {
  const command_result r = run_with_module({"--help"});
  EXPECT_EQ(r.status, 0);
  // The help must be on standard output and name each of these commands.
  for (const char* command : {"info", "decode", "packets", "scan"})
    EXPECT_NE(r.out.find(command), std::string::npos) << command;
}

// Three runs, in an order that proves the precedence: with nothing named the module is found; a
// bad path in the environment makes the command fail, which shows that the variable is read; then
// the option with the good path succeeds although the same bad variable is still set.
TEST(loading_the_module, is_found_without_being_named_and_a_named_one_wins) {
  const std::string f = make_media(played("pcm8"));
  const command_result found = run_ostrandel({"info", f});
  EXPECT_EQ(found.status, 0) << found.err;
  const command_result by_env = run_ostrandel({"info", f}, {"OSTRANDEL_MODULE=/no/module.so"});
  EXPECT_EQ(by_env.status, 1);
  EXPECT_NE(by_env.err.find("/no/module.so"), std::string::npos) << by_env.err;
  const command_result by_option = run_ostrandel({"--module", OSTRANDEL_MODULE_PATH, "info", f},
                                                 {"OSTRANDEL_MODULE=/no/module.so"});
  EXPECT_EQ(by_option.status, 0) << by_option.err;
}

TEST(loading_the_module, one_that_cannot_be_loaded_is_one_line_and_status_1) {
  // Two ways to fail to load: a path with no file, and a file that exists but is no shared
  // library.
  const std::string not_a_module = generated_path("not_a_module.so");
  // The temporary stream closes at the end of the statement, so the text is written before the
  // command opens the file.
  std::ofstream(not_a_module) << "text";
  for (const std::string& path : {std::string("/no/such/libostrandel.so"), not_a_module}) {
    const command_result r = run_ostrandel({"--module", path, "info", make_media(played("pcm8"))});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(r.err.rfind("ostrandel: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A folder of a few files, some the component accepts, one it cannot read, one it does not
// claim, one in a subfolder.
std::string scan_folder() {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's folder. Tests of
  // one process share the name, so each has to remove the folder at its end: copy_file throws when
  // its target exists.
  const fs::path dir = generated_path("scan_" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  // The copies are not made in name order, and a.FLV has its extension in capitals, so the listing
  // tests both sorting and case.
  fs::copy_file(make_media(played("mp3_stereo")), dir / "b.flv");
  fs::copy_file(make_media(played("aac_lc")), dir / "a.FLV");
  fs::copy_file(make_media(played("pcm8")), dir / "sub" / "c.flv");
  std::ofstream(dir / "broken.flv") << "not an flv file";
  std::ofstream(dir / "notes.txt") << "not claimed";
  return dir.string();
}

TEST(scan, lists_what_the_component_accepts_and_goes_on_past_failures) {
  const std::string dir = scan_folder();
  const command_result r = run_with_module({"scan", dir});
  // One unreadable file makes the status 1, yet sub/c.flv, listed after it, must still appear.
  // notes.txt shows up in neither output. For c.flv the bitrate is 22050 x 1 x 8 = 176400 bit/s,
  // shown as 176.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.err), std::vector<std::string>{"ostrandel: " + dir +
                                                      "/broken.flv: Unsupported format or "
                                                      "corrupted file"});
  // ffmpeg writes "audiodatarate" as 128000 / 1024 for both 128 kbit/s streams; PCM's bitrate
  // is the component's own product of rate, channels and sample size.
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 dir + "/a.FLV  3.023 s  AAC  44100 Hz  2 ch  125 kbit/s",
                                 dir + "/b.flv  3.025 s  MP3  44100 Hz  2 ch  125 kbit/s",
                                 dir + "/broken.flv  error: Unsupported format or corrupted file",
                                 dir + "/sub/c.flv  3 s  PCM  22050 Hz  1 ch  176 kbit/s",
                             }));
  std::filesystem::remove_all(dir);
}

TEST(scan, json_is_an_array_as_info_makes_it) {
  const std::string dir = scan_folder();
  const command_result r = run_with_module({"scan", "--json", dir});
  EXPECT_EQ(r.status, 1);
  const auto all = nlohmann::json::parse(r.out);
  // The unreadable file keeps its place in the array: a.FLV, b.flv, broken.flv, sub/c.flv, hence
  // the indexes 2 and 3 below.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["tech"]["codec"], "AAC");
  EXPECT_EQ(all[2]["error"], "Unsupported format or corrupted file");
  EXPECT_EQ(all[3]["path"], dir + "/sub/c.flv");
  std::filesystem::remove_all(dir);
}

TEST(scan, a_folder_that_is_not_there_is_reported) {
  // Unlike a bad file inside a folder, a missing folder leaves standard output empty.
  const command_result r = run_with_module({"scan", "/no/such/folder"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace ostrandel::testing
