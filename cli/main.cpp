// The ostrandel command: the stand-in player on real files.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/module_path.h"
#include "cli/track_report.h"

namespace ostrandel::cli {

// Standard output is flushed first, so that results already printed come out ahead of the message
// when both streams go to the same terminal or file.
void report_failure(const std::string& subject, const std::string& message) {
  std::fflush(stdout);
  std::cerr << "ostrandel: " << subject << ": " << message << '\n';
}

void report_notice(const std::string& subject, const std::string& message) {
  report_failure(subject, message);
}

namespace {

// The exit code for a command line that does not parse, distinct from the 1 that run returns for
// an exception.
constexpr int exit_usage = 2;

// CLI11's ranges let NaN through: it compares false with both bounds.
const CLI::Validator not_nan(
    [](std::string& text) {
      // An empty string means accepted. Text that is no number at all also passes here; converting
      // it for the option is what rejects it.
      double v = 0;
      if (CLI::detail::lexical_cast(text, v) && std::isnan(v))
        return "Value " + text + " is not a number";
      return std::string();
    },
    "NUMBER");

// Every numeric option of the command is a time in seconds, and goes through here.
CLI::Option* add_seconds_option(CLI::App* command, const char* name, std::optional<double>& value,
                                const char* description) {
  // Both checks must pass: "-1" fails the range, while "nan" would pass it and is stopped by
  // not_nan. An option left out keeps `value` empty, which is not the same as 0.
  return command->add_option(name, value, description)
      ->check(not_nan)
      ->check(CLI::NonNegativeNumber);
}

// Declares the options, parses, then hands over to the one command chosen. CLI11 keeps references
// to the option structs and strings, so they must live in this function until parse has filled
// them.
int run(int argc, char** argv) {
  CLI::App app{"Reads FLV files through the Ostrandel component, as the player would."};
  app.require_subcommand(1);
  app.fallthrough();  // --module also after the command's name
  // Options are "--name" on every platform, so that a path such as /tmp/a.flv stays a path.
  app.allow_windows_style_options(false);
  std::string module_option;
  app.add_option("--module", module_option,
                 "The component module (default: the one beside the command)");

  info_options info;
  auto* info_cmd = app.add_subcommand("info", "Show the track information of each FILE");
  info_cmd->add_option("FILE", info.files, "FLV files")->required();
  info_cmd->add_flag("--json", info.json, "Print a JSON array, one object per FILE");

  decode_options decode;
  // Kept as text because the IsMember check compares strings; it becomes a wav_format only once
  // parsing has succeeded.
  std::string format = "f32";
  auto* decode_cmd = app.add_subcommand("decode", "Play FILE through the decoders into a WAV file");
  decode_cmd->add_option("FILE", decode.file, "FLV file, or an http:// or https:// stream")
      ->required();
  decode_cmd->add_option("-o,--output", decode.output, "WAV file to write; - for standard output")
      ->required();
  add_seconds_option(decode_cmd, "--seek", decode.seek, "Start at this time, in seconds");
  add_seconds_option(decode_cmd, "--length", decode.length, "Stop after this many seconds");
  decode_cmd->add_option("--format", format, "Sample format of the WAV file")
      ->check(CLI::IsMember({"f32", "s16"}));

  packets_options packets;
  auto* packets_cmd =
      app.add_subcommand("packets", "Print SIZE CRC32 of each audio payload handed to a decoder");
  packets_cmd->add_option("FILE", packets.file, "FLV file")->required();
  add_seconds_option(packets_cmd, "--seek", packets.seek, "Start at this time, in seconds");
  packets_cmd->add_flag("--pre-roll", packets.pre_roll,
                        "Also print the payloads fed before the landing tag, marked pre-roll");

  scan_options scan;
  auto* scan_cmd =
      app.add_subcommand("scan", "List every file under DIR the component accepts, one a line");
  scan_cmd->add_option("DIR", scan.folders, "Folders to walk")->required();
  scan_cmd->add_flag("--json", scan.json, "Print a JSON array as info --json does");

  check_options check;
  auto* check_cmd = app.add_subcommand(
      "check", "Say what each FILE holds that is not clean: damage, joins, restarts, lengths");
  check_cmd->add_option("FILE", check.files, "FLV files")->required();
  check_cmd->add_flag("--json", check.json, "Print a JSON array, one object per FILE");

  try {
    // The module is looked up only after this, so --help and usage errors work without one.
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI::Success derives from CLI::ParseError, so it has to be caught first; otherwise --help
    // would end with the usage code.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; the code it returns differs with the kind of error and is
    // dropped for the single exit_usage.
    app.exit(e);
    return exit_usage;
  }

  try {
    // Inside the try block because find_module throws when there is no module.
    const std::string module = find_module(module_option);
    if (*info_cmd) return run_info(module, info);
    if (*decode_cmd) {
      decode.format = format == "s16" ? wav_format::s16 : wav_format::f32;
      return run_decode(module, decode);
    }
    if (*packets_cmd) return run_packets(module, packets);
    if (*check_cmd) return run_check(module, check);
    // require_subcommand(1) lets exactly one command through, so with the other four ruled out
    // this one must be scan.
    return run_scan(module, scan);
  } catch (...) {
    std::fflush(stdout);
    std::cerr << "ostrandel: " << current_exception_message() << '\n';
    return 1;
  }
}

}  // namespace
}  // namespace ostrandel::cli

int main(int argc, char** argv) {
  return ostrandel::cli::run(argc, argv);
}
