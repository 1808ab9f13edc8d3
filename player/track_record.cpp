/*
 * Keeps metadata and technical fields in two vectors, each paired with a hash index from the
 * folded name to the field's position. Writers look the name up, then change the field in place or
 * append a new one; readers use the same index and hand back pointers into the record. Fields are
 * not removed, so stored positions stay valid.
 */
#include "player/track_record.h"

#include <string_view>

namespace ostrandel {
namespace {

std::string_view text_of(const char* text, std::size_t length) {
  // A null pointer counts as empty text. With an explicit length the text may contain null
  // characters.
  if (!text) return {};
  return length == text_to_terminator ? std::string_view(text) : std::string_view(text, length);
}

// Names match in any ASCII letter case: the index holds them folded to lower case.
std::string folded(std::string_view name) {
  std::string f(name);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return f;
}

// The field's place, or null. Folding the name allocates: without memory, no field is found.
template <class Index>
const std::size_t* find(const Index& index, std::string_view name) noexcept {
  try {
    const auto it = index.find(folded(name));
    return it == index.end() ? nullptr : &it->second;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void track_record::add_meta_value(const char* name, std::size_t name_length, const char* value,
                                  std::size_t value_length) {
  const std::string_view n = text_of(name, name_length);
  const std::string_view v = text_of(value, value_length);
  // meta_.size() is the place a new field will take. After "Title", adding "TITLE" finds the same
  // entry and appends a value under the first spelling.
  const auto [it, created] = meta_index_.try_emplace(folded(n), meta_.size());
  if (!created) {
    meta_[it->second].values.emplace_back(v);
    return;
  }
  try {
    meta_.push_back({std::string(n), {std::string(v)}});
  } catch (...) {
    // Left in the index, the name would point past the end of meta_, or later at an unrelated
    // field.
    meta_index_.erase(it);
    throw;
  }
}

void track_record::set_meta_value(const char* name, std::size_t name_length, const char* value,
                                  std::size_t value_length) {
  const auto it = meta_index_.find(folded(text_of(name, name_length)));
  if (it == meta_index_.end()) {
    add_meta_value(name, name_length, value, value_length);
    return;
  }
  // One value replaces all earlier ones; the field keeps its place and spelling.
  meta_[it->second].values.assign(1, std::string(text_of(value, value_length)));
}

void track_record::set_tech_field(const char* name, const char* value) {
  const std::string_view n = text_of(name, text_to_terminator);
  const std::string_view v = text_of(value, text_to_terminator);
  const auto [it, created] = tech_index_.try_emplace(folded(n), tech_.size());
  if (!created) {
    tech_[it->second].value = v;
    return;
  }
  try {
    tech_.push_back({std::string(n), std::string(v)});
  } catch (...) {
    tech_index_.erase(it);
    throw;
  }
}

// The pointer holds until this field is set again or a new one is created, since growth may move
// the strings.
const char* track_record::tech_field(const char* name) const noexcept {
  const std::size_t* at = find(tech_index_, text_of(name, text_to_terminator));
  return at ? tech_[*at].value.c_str() : nullptr;
}

const std::vector<std::string>* track_record::meta_values(const std::string& name) const noexcept {
  const std::size_t* at = find(meta_index_, name);
  return at ? &meta_[*at].values : nullptr;
}

}  // namespace ostrandel
