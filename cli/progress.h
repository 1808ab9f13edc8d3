#pragma once

#include <chrono>
#include <cstdio>

namespace ostrandel::cli {

// A one-line progress bar on a terminal; does nothing when the stream is not a terminal.
class progress_bar {
 public:
  // `total` in `unit`s (seconds by default); 0 or less when unknown (then only the amount so far
  // is shown). Nothing is drawn before `after` seconds have passed, so that quick work shows none.
  progress_bar(std::FILE* out, double total, const char* unit = "s", double after = 0);
  ~progress_bar();
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

  void update(double done);
  // Ends the line.
  void finish() noexcept;
  // Takes the line away, for output that follows on the same terminal.
  void erase() noexcept;
  // Takes the line away for one line of other output; the next update draws it again.
  void make_room() noexcept;

 private:
  std::FILE* out_;
  double total_;
  const char* unit_;
  std::chrono::steady_clock::time_point show_from_;
  bool active_;
  int shown_ = -1;  // the last tenth (or per mille) drawn
  int width_ = 0;   // of the line last drawn
};

}  // namespace ostrandel::cli
