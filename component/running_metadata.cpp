/*
 * Gathers the fields that script tags bring during playback and hands them to the player in one
 * report. Taking parses the tags waiting in the demuxer's news into a temporary collector, merges
 * the fields that count into the pending list and notes the packet's time. Reporting writes the
 * list out, empties it and counts the delay from the block time set last, so a block's start must
 * be noted before its report.
 */
#include "component/running_metadata.h"

#include <algorithm>
#include <cstring>

#include "demux/script_data.h"

namespace ostrandel {
namespace {

std::string text(const char* t, std::size_t length, std::size_t most) {
  if (length == text_to_terminator) length = std::strlen(t);
  return std::string(t, std::min(length, most));
}

// What one script tag writes, as the opening's track information would take it.
class collected_fields final : public track_info {
 public:
  struct entry {
    std::string name, value;
    bool technical;
  };
  std::vector<entry> entries;

  double track_length() const noexcept override { return 0; }
  // A length in a stream's script is no length: the stream has none.
  void set_track_length(double) override {}
  void add_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override {
    add(name, name_length, value, value_length, false);
  }
  void set_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override {
    add(name, name_length, value, value_length, false);
  }
  void set_tech_field(const char* name, const char* value) override {
    add(name, text_to_terminator, value, text_to_terminator, true);
  }
  const char* tech_field(const char*) const noexcept override { return nullptr; }

 private:
  void add(const char* name, std::size_t name_length, const char* value, std::size_t value_length,
           bool technical) {
    // Fields past the cap are dropped, so one tag cannot grow the list without bound.
    if (entries.size() >= running_metadata::most_fields) return;
    entries.push_back({text(name, name_length, running_metadata::longest_value),
                       text(value, value_length, running_metadata::longest_value), technical});
  }
};

bool names_a_song(const std::string& name) {
  return name == "title" || name == "artist";
}

}  // namespace

void running_metadata::block_begins(double ms) noexcept {
  block_ms_ = ms;
}

void running_metadata::take(flv_demuxer& d, double ms) {
  drain_script_news(d.news, [&](const std::uint8_t* data, std::uint32_t size) {
    collected_fields got;
    const script_event kind = parse_script_news(data, size, got);
    bool any = false;
    for (const auto& e : got.entries) {
      // A text event counts only for its plain title and artist; other kinds keep every field.
      if (kind == script_event::text && (e.technical || !names_a_song(e.name))) continue;
      keep(e.name.data(), e.name.size(), e.value.data(), e.value.size(), e.technical);
      any = true;
    }
    // A tag that adds nothing leaves the time of a change still pending as it was.
    if (!any) return;
    changed_ = true;
    effect_ms_ = ms;
  });
}

void running_metadata::keep(const char* name, std::size_t name_length, const char* value,
                            std::size_t value_length, bool technical) {
  const std::string n(name, name_length);
  // A technical and a plain field of the same name stay apart. A known field takes its new value
  // even when the list is full; only new names are turned away.
  for (auto& f : fields_)
    if (f.technical == technical && f.name == n) {
      f.value.assign(value, value_length);
      return;
    }
  if (fields_.size() >= most_fields) return;
  fields_.push_back({n, std::string(value, value_length), technical});
}

void running_metadata::forget(flv_demuxer& d) noexcept {
  // Empties the tags not yet parsed too, or the next take would report them at the new position.
  d.news.used = 0;
  d.news.unconfirmed = false;
  fields_.clear();
  changed_ = false;
}

bool running_metadata::report(track_info& info, double& timestamp_delta) {
  if (!changed_) return false;
  for (const auto& f : fields_) {
    if (f.technical)
      info.set_tech_field(f.name.c_str(), f.value.c_str());
    else
      info.set_meta_value(f.name.data(), f.name.size(), f.value.data(), f.value.size());
  }
  // A block at 1000 ms and a change at 1250 ms give 0.25 s; a change before the block's start
  // gives 0.
  timestamp_delta = std::max(0.0, effect_ms_ - block_ms_) / 1000;
  fields_.clear();
  changed_ = false;
  return true;
}

}  // namespace ostrandel
