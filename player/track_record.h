#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/track_info.h"

namespace ostrandel {

// The player's track information: the length, metadata fields with every value in the order
// added, and technical fields. Field names match in any ASCII letter case and keep the
// spelling they were created with. Names are indexed by their folded spelling, so a script
// with a million distinct keys fills the record in linear time.
class track_record final : public track_info {
 public:
  struct meta_field {
    std::string name;
    std::vector<std::string> values;
  };
  struct tech_entry {
    std::string name;
    std::string value;
  };

  double track_length() const noexcept override { return length_; }
  void set_track_length(double seconds) override { length_ = seconds; }
  void add_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override;
  void set_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override;
  void set_tech_field(const char* name, const char* value) override;
  const char* tech_field(const char* name) const noexcept override;

  // In order of creation.
  const std::vector<meta_field>& meta() const noexcept { return meta_; }
  const std::vector<tech_entry>& tech() const noexcept { return tech_; }
  // The values of a metadata field; null when there is no such field.
  const std::vector<std::string>* meta_values(const std::string& name) const noexcept;

 private:
  // Folded name to the field's place in the vector, which keeps the order of creation.
  using name_index = std::unordered_map<std::string, std::size_t>;

  double length_ = 0;
  std::vector<meta_field> meta_;
  std::vector<tech_entry> tech_;
  name_index meta_index_;
  name_index tech_index_;
};

}  // namespace ostrandel
