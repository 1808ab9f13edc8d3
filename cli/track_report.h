#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/abort.h"
#include "player/player.h"
#include "player/track_record.h"

namespace ostrandel::cli {

// What the player shows of one file, or why it could not.
struct track_report {
  std::string path;
  std::optional<std::string> error;  // the exception's own text
  track_record info;
  std::uint32_t length_source = 0;  // host/length_source.h
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};

// Opens an info reader on the path and reads it; failures end up in `error`.
track_report read_track_report(player& p, const std::string& path, abort_callback& abort);

// {"path", "length", "length_source", "meta", "tech", "size", "modified"}, or {"path", "error"}.
nlohmann::ordered_json report_json(const track_report& r);
// Every field, one per line, indented under the path.
void print_report(std::ostream& out, const track_report& r);
// One line: path, length, codec, sample rate, channels and bitrate.
std::string report_line(const track_report& r);

// The message of whatever the current catch block caught.
std::string current_exception_message();

// The text as valid UTF-8 on one line, control characters spelled out.
std::string printable_text(std::string_view text);

}  // namespace ostrandel::cli
