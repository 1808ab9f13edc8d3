#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/abort.h"
#include "host/length_source.h"
#include "host/stream_check.h"
#include "player/player.h"

namespace ostrandel::cli {

// What the module's check says of one file, or why it could not check it.
struct check_report {
  struct finding {
    std::string code;
    std::uint32_t level = check_level_info;
    std::uint64_t offset = 0;
    double time = 0;  // NaN when the finding has none
    std::string message;
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  };

  std::string path;
  std::optional<std::string> error;  // the exception's own text
  std::vector<finding> findings;
  std::vector<std::pair<std::string, std::uint64_t>> omitted;  // code, count not listed
  double length = 0;
  std::uint32_t length_source = length_source_none;
};

// Runs the module's check on the path; failures end up in `error`. With `progress`, a walk that
// takes longer than a second shows a progress line on standard error, when it is a terminal.
check_report read_check_report(player& p, const std::string& path, std::uint32_t depth,
                               bool progress, abort_callback& abort);

// A failure's fixed text, with the reason the check of the file's opening finds when it is one
// of the contract's two texts for files it cannot use, e.g. "Unsupported file format
// (Nellymoser; no decoder for it)" or "Unsupported format or corrupted file (no audio tag at
// all)". Any other text comes back as it is.
std::string explained_failure(player& p, const std::string& path, const std::string& message,
                              abort_callback& abort);

// "length_source" as the JSON forms show it: "metadata", "tags", or null.
nlohmann::ordered_json length_source_json(std::uint32_t source);

}  // namespace ostrandel::cli
