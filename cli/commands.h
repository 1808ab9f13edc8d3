#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/wav_writer.h"

namespace ostrandel::cli {

// Each command returns the exit status: 0 when every file worked, 1 when any failed (its
// message on standard error). A module that cannot be loaded raises std::runtime_error.

struct info_options {
  std::vector<std::string> files;
  bool json = false;
};
int run_info(const std::string& module, const info_options& options);

struct decode_options {
  std::string file;
  std::string output;
  std::optional<double> seek;    // seconds
  std::optional<double> length;  // seconds
  wav_format format = wav_format::f32;
};
int run_decode(const std::string& module, const decode_options& options);

struct packets_options {
  std::string file;
  std::optional<double> seek;
  bool pre_roll = false;  // also the payloads a seek feeds before the landing tag's
};
int run_packets(const std::string& module, const packets_options& options);

struct scan_options {
  std::vector<std::string> folders;
  bool json = false;
};
int run_scan(const std::string& module, const scan_options& options);

// Exit status 0 when no file has a warning or an error, 1 when one has or cannot be read.
struct check_options {
  std::vector<std::string> files;
  bool json = false;
};
int run_check(const std::string& module, const check_options& options);

// "ostrandel: SUBJECT: MESSAGE" on standard error, one line.
void report_failure(const std::string& subject, const std::string& message);
// The same for what a command says and goes on after.
void report_notice(const std::string& subject, const std::string& message);

}  // namespace ostrandel::cli
