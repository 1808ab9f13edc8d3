#pragma once

#include <cstddef>

namespace ostrandel {

// A text length of all ones: the text runs to its terminating zero.
inline constexpr std::size_t text_to_terminator = ~std::size_t{0};

// The player's track information record, lent for one call.
class track_info {
 public:
  virtual double track_length() const noexcept = 0;
  virtual void set_track_length(double seconds) = 0;
  // Appends a value to the field of that name, creating the field when it is new.
  virtual void add_meta_value(const char* name, std::size_t name_length, const char* value,
                              std::size_t value_length) = 0;
  // Replaces every value of the field with this one, creating the field when it is new.
  virtual void set_meta_value(const char* name, std::size_t name_length, const char* value,
                              std::size_t value_length) = 0;
  // Replaces the technical field.
  virtual void set_tech_field(const char* name, const char* value) = 0;
  // The technical field's value, or null; lets a decoder see what the component set.
  virtual const char* tech_field(const char* name) const noexcept = 0;

 protected:
  ~track_info() = default;
};

}  // namespace ostrandel
