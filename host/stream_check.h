#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abort.h"
#include "host/service.h"

namespace ostrandel {

// Not the player's: a service of our own in the module's list, for the stand-in player's
// `check` command. The real player never asks for its class. Only plain records, pointers with
// lengths and the receiver's virtual functions cross the boundary.

enum check_level : std::uint32_t {
  check_level_info = 0,
  check_level_warning = 1,
  check_level_error = 2
};

// A field of a finding: a number, or a text when `text` is not null.
struct check_field {
  const char* name;
  std::size_t name_length;
  double number;
  const char* text;
  std::size_t text_length;
};

// One finding; every pointer is valid for the call that hands it over only.
struct check_finding {
  const char* code;
  std::size_t code_length;
  std::uint32_t level;   // check_level
  std::uint64_t offset;  // bytes from the file's start
  double time;           // seconds on the stream's time line; NaN when it has none
  const char* message;   // one line
  std::size_t message_length;
  const check_field* fields;
  std::uint32_t field_count;
};

// What a check tells as it goes.
class check_receiver {
 public:
  virtual void finding(const check_finding& f) = 0;
  // Findings of one code past the limit a check lists, counted only.
  virtual void omitted(const char* code, std::size_t code_length, std::uint64_t count) = 0;
  // The track's length as the player gets it, and where it came from (length_source).
  virtual void length(double seconds, std::uint32_t source) = 0;
  // How far the walk is, in bytes of the file.
  virtual void progress(std::uint64_t done, std::uint64_t total) = 0;

 protected:
  ~check_receiver() = default;
};

// How far a check goes.
enum check_depth : std::uint32_t {
  check_whole_file = 0,  // every tag header, then the lengths
  check_opening = 1,     // as far as opening an instance goes, for the reason it fails
};

class stream_check : public service_base {
 public:
  static constexpr guid class_guid = make_guid("{3E8C0F71-95B2-4D6A-A1C4-7D2E6B9F0A58}");

  // Reads the file at `path` through the demultiplexer that plays it and tells `out` what it
  // holds that is not clean, in the order of the offsets. A file that cannot be read at all
  // raises the contract's exceptions, as opening an instance does; a file without audio is a
  // finding.
  virtual void check_file(const char* path, std::uint32_t depth, check_receiver& out,
                          abort_callback& abort) = 0;

 protected:
  ~stream_check() = default;
};

}  // namespace ostrandel
