#pragma once

#include <cstdint>

#include "host/exceptions.h"

namespace ostrandel {

// How many payloads in a row a decoder may refuse before playback ends with its reason.
inline constexpr std::uint32_t refusals_to_give_up = 16;

// The payloads the decoder refused in a row since it last took one: one is damage, passed
// over; a decoder that refuses every payload from there on ends the stream with its own reason
// (after refusals_to_give_up of them, or at the end when it took none since playback started).
class payload_refusals {
 public:
  void start() noexcept { streak_ = 0, taken_ = false; }
  void accepted() noexcept { streak_ = 0, taken_ = true; }
  void refused(const exception_io_data& e) {
    if (streak_ == 0) unsupported_ = dynamic_cast<const exception_io_unsupported_format*>(&e);
    if (++streak_ >= refusals_to_give_up) give_up();
  }
  void at_end() {
    if (streak_ != 0 && !taken_) give_up();
  }

 private:
  [[noreturn]] void give_up() {
    streak_ = 0;
    if (unsupported_) throw exception_io_unsupported_format();
    throw exception_io_data();
  }

  std::uint32_t streak_ = 0;
  bool taken_ = false;
  bool unsupported_ = false;
};

}  // namespace ostrandel
