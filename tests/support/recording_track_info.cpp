/*
 * Keeps track information in memory for a test, with a text log of the setter calls beside the
 * state they lead to. Each setter runs the failure check before anything else, so a call that
 * raises there leaves no log line and no change. Metadata fields stay in order of creation and can
 * hold several values, while a technical field holds one.
 */
#include "tests/support/recording_track_info.h"

#include <cstring>
#include <new>
#include <sstream>

namespace ostrandel::testing {
namespace {
// A length of text_to_terminator means the text ends at its null; with another length that many
// bytes are taken, nulls included.
std::string from(const char* s, std::size_t n) {
  return n == text_to_terminator ? std::string(s) : std::string(s, n);
}
}  // namespace

void recording_track_info::count_call() {
  // The log's size stands in for the call count, so this must run before the push. With
  // throw_on_call 3, two logged calls give 2 + 1 == 3 and the third raises; as it logs nothing,
  // the next call raises too.
  if (static_cast<int>(calls.size()) + 1 == throw_on_call) throw std::bad_alloc();
}

void recording_track_info::set_track_length(double seconds) {
  count_call();
  length = seconds;
  std::ostringstream s;
  s << "length " << seconds;
  calls.push_back(s.str());
}

void recording_track_info::add_meta_value(const char* name, std::size_t name_length,
                                          const char* value, std::size_t value_length) {
  count_call();
  std::string n = from(name, name_length), v = from(value, value_length);
  calls.push_back("meta " + n + "=" + v);
  for (auto& [field, vals] : meta)
    if (field == n) {
      vals.push_back(v);
      return;
    }
  meta.push_back({n, {v}});
}

void recording_track_info::set_meta_value(const char* name, std::size_t name_length,
                                          const char* value, std::size_t value_length) {
  count_call();
  std::string n = from(name, name_length), v = from(value, value_length);
  calls.push_back("set meta " + n + "=" + v);
  for (auto& [field, vals] : meta)
    if (field == n) {
      // Drops the earlier values but keeps the field's place in the order.
      vals.assign(1, v);
      return;
    }
  meta.push_back({n, {v}});
}

void recording_track_info::set_tech_field(const char* name, const char* value) {
  count_call();
  calls.push_back(std::string("tech ") + name + "=" + value);
  tech[name] = value;
}

const char* recording_track_info::tech_field(const char* name) const noexcept {
  auto it = tech.find(name);
  return it == tech.end() ? nullptr : it->second.c_str();
}

std::vector<std::string> recording_track_info::values(const std::string& name) const {
  for (const auto& [field, vals] : meta)
    if (field == name) return vals;
  return {};
}

}  // namespace ostrandel::testing
