#include "player/track_record.h"

#include <cstring>
#include <string_view>

namespace ostrandel {
namespace {

std::string_view text_of(const char* text, std::size_t length) {
  if (!text) return {};
  return length == text_to_terminator ? std::string_view(text) : std::string_view(text, length);
}

bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void track_record::add_meta_value(const char* name, std::size_t name_length, const char* value,
                                  std::size_t value_length) {
  const std::string_view n = text_of(name, name_length);
  const std::string_view v = text_of(value, value_length);
  for (auto& f : meta_)
    if (same_name(f.name, n)) {
      f.values.emplace_back(v);
      return;
    }
  meta_.push_back({std::string(n), {std::string(v)}});
}

void track_record::set_tech_field(const char* name, const char* value) {
  const std::string_view n = text_of(name, text_to_terminator);
  const std::string_view v = text_of(value, text_to_terminator);
  for (auto& t : tech_)
    if (same_name(t.name, n)) {
      t.value = v;
      return;
    }
  tech_.push_back({std::string(n), std::string(v)});
}

const char* track_record::tech_field(const char* name) const noexcept {
  const std::string_view n = text_of(name, text_to_terminator);
  for (const auto& t : tech_)
    if (same_name(t.name, n)) return t.value.c_str();
  return nullptr;
}

const std::vector<std::string>* track_record::meta_values(const std::string& name) const noexcept {
  for (const auto& f : meta_)
    if (same_name(f.name, name)) return &f.values;
  return nullptr;
}

}  // namespace ostrandel
