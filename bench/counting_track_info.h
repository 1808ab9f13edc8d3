#pragma once

#include <cstdint>

#include "host/track_info.h"

namespace ostrandel::bench {

// A track_info that keeps nothing but how many fields it was given, so that the parser's cost
// is not hidden behind a container's.
class counting_track_info final : public track_info {
 public:
  std::uint64_t fields = 0;

  double track_length() const noexcept override { return length_; }
  void set_track_length(double seconds) override { length_ = seconds; }
  void add_meta_value(const char*, std::size_t, const char*, std::size_t) override { ++fields; }
  void set_meta_value(const char*, std::size_t, const char*, std::size_t) override { ++fields; }
  void set_tech_field(const char*, const char*) override { ++fields; }
  const char* tech_field(const char*) const noexcept override { return nullptr; }

 private:
  double length_ = 0;
};

}  // namespace ostrandel::bench
