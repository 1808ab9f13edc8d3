#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/track_info.h"

namespace ostrandel::testing {

// A track_info that keeps the fields and the order of every call made on it.
class recording_track_info final : public track_info {
 public:
  double length = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> meta;  // in order of creation
  std::map<std::string, std::string> tech;
  std::vector<std::string> calls;  // "length 12.5", "meta NAME=VALUE", "tech NAME=VALUE"
  int throw_on_call = 0;           // 1-based call number that raises std::bad_alloc; 0 never

  double track_length() const noexcept override { return length; }
  void set_track_length(double seconds) override;
  void add_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override;
  void set_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override;
  void set_tech_field(const char* name, const char* value) override;
  const char* tech_field(const char* name) const noexcept override;

  // The values of a metadata field; empty when it is absent.
  std::vector<std::string> values(const std::string& name) const;

 private:
  void count_call();
};

}  // namespace ostrandel::testing
