#pragma once

#include <string>
#include <vector>

namespace ostrandel::testing {

struct command_result {
  int status = -1;      // exit status; -1 when the command did not exit normally
  int signal = 0;       // the signal that ended it, if one did
  std::string out;      // standard output
  std::string err;      // standard error
  double seconds = 0;   // how long it ran
  bool killed = false;  // it outlived its time limit and was killed
};

// How a command is watched: SIGTERM after `terminate_after` seconds (none when negative), and
// SIGKILL once it has run `limit` seconds.
struct watch {
  double terminate_after = -1;
  double limit = 10;
};

// Runs the ostrandel command with these arguments, with `environment` ("NAME=VALUE") added to
// the test's own, and waits for it.
command_result run_ostrandel(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment = {});

// The same under a watch, with the module of this build.
command_result run_watched(std::vector<std::string> arguments, const watch& w);

// The same with the module of this build named explicitly.
command_result run_with_module(std::vector<std::string> arguments,
                               const std::vector<std::string>& environment = {});

// The environment of a player without its decoders for the formats beyond PCM, MP3 and AAC.
inline const std::vector<std::string> without_extra_decoders = {"OSTRANDEL_NO_EXTRA_DECODERS=1"};

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace ostrandel::testing
