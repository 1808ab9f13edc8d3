/*
 * Reads what the player would show of one file into a track_report, then renders it as JSON, as an
 * indented block or as a single line. A failure while reading becomes error text in the report, so
 * each renderer tests `error` first and uses the track's fields only when it is empty. The two
 * text forms pass names and values through printable, while the JSON form only makes them valid
 * UTF-8 and leaves the escaping to the JSON library.
 */
#include "cli/track_report.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <new>
#include <ostream>
#include <string>
#include <unordered_map>

#include "cli/check_report.h"
#include "cli/time_stamp.h"
#include "cli/utf8.h"
#include "host/length_source.h"

namespace ostrandel::cli {
namespace {

// Valid UTF-8 with control characters spelled out, so that one value stays on one line.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : valid_utf8(text)) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, since they belong to sequences already made well-formed.
    // Other control characters become hex: 0x1B gives \x1b.
    if (b >= 0x20 && b != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

// The shortest text that reads back as the same double, whatever the locale. to_chars writes no
// terminator, so the end comes from `r.ptr`.
std::string shortest(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string length_text(double seconds) {
  return std::isfinite(seconds) ? shortest(seconds) + " s" : "unknown";
}

// A field that is absent or empty gives a dash without the unit.
std::string field_or_dash(const track_record& info, const char* name, const char* unit) {
  const char* v = info.tech_field(name);
  return v && *v ? printable(v) + unit : "-";
}

}  // namespace

std::string printable_text(std::string_view text) {
  return printable(text);
}

// Works by rethrowing, so it may be called only while an exception is being handled; otherwise
// `throw` ends the program. bad_alloc is caught ahead of its base, std::exception.
std::string current_exception_message() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

track_report read_track_report(player& p, const std::string& path, abort_callback& abort) {
  track_report r;
  r.path = path;
  try {
    service_ptr<input_info_reader> reader = p.open_info_reader(path, abort);
    reader->fill_track_info(reader->subsong(0), r.info, abort);
    service_ptr<track_length_source> source;
    // The length source is an optional interface of the reader; without it the field stays 0.
    if (service_query_as(reader.get(), source)) r.length_source = source->source();
    const filestats stats = reader->file_stats(abort);
    r.size = stats.size;
    r.modified = stats.timestamp;
  } catch (...) {
    // A failure part-way can leave `info` or `length_source` already filled; the error is what
    // tells users of the report to ignore them.
    r.error = explained_failure(p, path, current_exception_message(), abort);
  }
  return r;
}

nlohmann::ordered_json report_json(const track_report& r) {
  nlohmann::ordered_json j;
  j["path"] = valid_utf8(r.path);
  if (r.error) {
    j["error"] = valid_utf8(*r.error);
    return j;
  }
  const double length = r.info.track_length();
  // JSON has no NaN or infinity, so an unknown length becomes null.
  j["length"] = std::isfinite(length) ? nlohmann::ordered_json(length) : nullptr;
  j["length_source"] = length_source_json(r.length_source);
  // The ordered object finds a name by a linear search: fields go straight into its vector,
  // found through an index of our own, so that a script of a million keys takes linear time.
  // Two names can become the same text once made valid UTF-8; their values then go together.
  auto& meta = j["meta"] = nlohmann::ordered_json::object();
  // Appending to the vector skips the object's own check for duplicate names, so `field_at` has to
  // keep them unique.
  auto& fields = static_cast<nlohmann::ordered_json::object_t::Container&>(
      meta.get_ref<nlohmann::ordered_json::object_t&>());
  std::unordered_map<std::string, std::size_t> field_at;
  for (const auto& f : r.info.meta()) {
    std::string name = valid_utf8(f.name);
    // The index stored is that of the entry about to be appended. Names a, b, a get 0 and 1, and
    // the third adds its values to entry 0. The map copies `name`, which leaves it free to be
    // moved below.
    const auto [at, created] = field_at.try_emplace(name, fields.size());
    if (created) fields.emplace_back(std::move(name), nlohmann::ordered_json::array());
    auto& values = fields[at->second].second;
    for (const auto& v : f.values)
      values.push_back(valid_utf8(v));
  }
  // Adding a member to `j` can move the earlier ones, so `meta` and `fields` must not be used from
  // here on.
  auto& tech = j["tech"] = nlohmann::ordered_json::object();
  // Unlike the metadata, each name holds one value: a later field with the same text replaces the
  // earlier.
  for (const auto& t : r.info.tech())
    tech[valid_utf8(t.name)] = valid_utf8(t.value);
  j["size"] = r.size == file_size_unknown ? nlohmann::ordered_json(nullptr)
                                          : nlohmann::ordered_json(r.size);
  const auto modified = time_stamp_text(r.modified);
  j["modified"] = modified ? nlohmann::ordered_json(*modified) : nullptr;
  return j;
}

void print_report(std::ostream& out, const track_report& r) {
  out << printable(r.path) << '\n';
  if (r.error) {
    out << "  error: " << printable(*r.error) << '\n';
    return;
  }
  out << "  length: " << length_text(r.info.track_length()) << '\n';
  out << "  metadata:\n";
  for (const auto& f : r.info.meta())
    for (const auto& v : f.values)
      out << "    " << printable(f.name) << " = " << printable(v) << '\n';
  out << "  technical:\n";
  for (const auto& t : r.info.tech())
    out << "    " << printable(t.name) << " = " << printable(t.value) << '\n';
  if (r.size == file_size_unknown)
    out << "  size: unknown\n";  // a live stream
  else
    out << "  size: " << r.size << " bytes\n";
  out << "  modified: " << time_stamp_text(r.modified).value_or("unknown") << '\n';
}

// A line could read "a.flv  12.5 s  mp3  44100 Hz  2 ch  128 kbit/s".
std::string report_line(const track_report& r) {
  if (r.error) return printable(r.path) + "  error: " + printable(*r.error);
  return printable(r.path) + "  " + length_text(r.info.track_length()) + "  " +
         field_or_dash(r.info, "codec", "") + "  " + field_or_dash(r.info, "samplerate", " Hz") +
         "  " + field_or_dash(r.info, "channels", " ch") + "  " +
         field_or_dash(r.info, "bitrate", " kbit/s");
}

}  // namespace ostrandel::cli
