/*
 * Checks the given files one after another and reports what was found, as text lines or as one
 * JSON array. A single player and abort callback serve all files. Text is printed as soon as a
 * file is done, while JSON objects are gathered and written at the end. The text summary and the
 * exit status both rest on count_levels, so they cannot disagree about a file.
 */
#include <charconv>
#include <cmath>
#include <iostream>
#include <string>

#include "cli/check_report.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/track_report.h"
#include "cli/utf8.h"
#include "player/playback_decoders.h"

namespace ostrandel::cli {
namespace {

const char* level_name(std::uint32_t level) {
  switch (level) {
    case check_level_error:
      return "error";
    case check_level_warning:
      return "warning";
    default:
      return "info";
  }
}

// Without a precision, to_chars gives the fewest digits that read back as the same double,
// whatever the locale: 0.1 stays "0.1". No double needs the full 64 characters.
std::string shortest(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Findings of each level, those not listed included; a code's level is that of its findings.
struct level_counts {
  std::uint64_t of[3] = {};
};

// An omitted entry has only a code and a count, so its level is taken from the first listed
// finding with that code: 100 listed warnings and 5 omitted make 105. The break keeps the count
// from being added once per listed finding. Levels above error count as info, as level_name names
// them, which also keeps the index within the array.
level_counts count_levels(const check_report& r) {
  level_counts n;
  for (const auto& f : r.findings)
    ++n.of[f.level > check_level_error ? check_level_info : f.level];
  for (const auto& [code, count] : r.omitted)
    for (const auto& f : r.findings)
      if (f.code == code) {
        n.of[f.level > check_level_error ? check_level_info : f.level] += count;
        break;
      }
  return n;
}

// A file that could not be read counts even without findings; info findings alone do not.
bool not_clean(const check_report& r) {
  const level_counts n = count_levels(r);
  return r.error || n.of[check_level_warning] != 0 || n.of[check_level_error] != 0;
}

std::string length_words(const check_report& r) {
  if (r.length_source == length_source_none || !std::isfinite(r.length)) return "length unknown";
  return "length " + shortest(r.length) + " s (" +
         (r.length_source == length_source_metadata ? "metadata" : "tags") + ")";
}

void print_text(const check_report& r) {
  const std::string path = valid_utf8(r.path);
  for (const auto& f : r.findings) {
    std::cout << path << ": " << level_name(f.level) << ' ' << f.code << " at " << f.offset;
    if (std::isfinite(f.time)) std::cout << " (" << shortest(f.time) << " s)";
    std::cout << ": " << f.message << '\n';
  }
  for (const auto& [code, count] : r.omitted)
    std::cout << path << ": " << counted(count, "more", "more") << ' ' << code << " not listed\n";
  const level_counts n = count_levels(r);
  std::cout << path << ": " << counted(n.of[check_level_error], "error", "errors") << ", "
            << counted(n.of[check_level_warning], "warning", "warnings") << ", "
            << n.of[check_level_info] << " info; " << length_words(r) << '\n';
}

nlohmann::ordered_json report_json(const check_report& r) {
  nlohmann::ordered_json j;
  j["path"] = valid_utf8(r.path);
  // A failed file gets only its path and error, so readers must not expect the other keys.
  if (r.error) {
    j["error"] = valid_utf8(*r.error);
    return j;
  }
  // JSON has no form for NaN or infinity, so an unknown length is written as null.
  j["length"] = r.length_source != length_source_none && std::isfinite(r.length)
                    ? nlohmann::ordered_json(r.length)
                    : nullptr;
  j["length_source"] = length_source_json(r.length_source);
  // ordered_json keeps its members in a vector, so adding a key to j can move them. This reference
  // must be done with before "omitted" is added.
  auto& findings = j["findings"] = nlohmann::ordered_json::array();
  for (const auto& f : r.findings) {
    nlohmann::ordered_json o;
    o["level"] = level_name(f.level);
    o["code"] = f.code;
    o["offset"] = f.offset;
    o["time"] = std::isfinite(f.time) ? nlohmann::ordered_json(f.time) : nullptr;
    // The finding's own fields go between the time and the message; one named like a key already
    // set would replace its value.
    for (const auto& [name, value] : f.fields.items())
      o[name] = value;
    o["message"] = f.message;
    findings.push_back(std::move(o));
  }
  auto& omitted = j["omitted"] = nlohmann::ordered_json::object();
  for (const auto& [code, count] : r.omitted)
    omitted[code] = count;
  return j;
}

}  // namespace

int run_check(const std::string& module, const check_options& options) {
  interrupt_abort abort;
  player p(module, playback_decoder_entries());
  int status = 0;
  auto all = nlohmann::ordered_json::array();
  for (const auto& path : options.files) {
    check_report r = read_check_report(p, path, check_whole_file, true, abort);
    if (r.error) {
      // Replaced before it is reported, so that the failure message and the JSON carry the same
      // text.
      r.error = explained_failure(p, path, *r.error, abort);
      report_failure(r.path, *r.error);
    }
    // Once set, the status stays 1, whatever the later files give.
    if (not_clean(r)) status = 1;
    if (options.json)
      all.push_back(report_json(r));
    else if (!r.error)
      print_text(r);
  }
  // Bytes that are not valid UTF-8 are replaced, where the default handler would throw and lose
  // the output for all files. Without files this prints an empty array.
  if (options.json)
    std::cout << all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return status;
}

}  // namespace ostrandel::cli
