#pragma once

#include <cstdio>

namespace ostrandel::cli {

// A one-line progress bar on a terminal; does nothing when the stream is not a terminal.
class progress_bar {
 public:
  // `total` in seconds; 0 or less when unknown (then only the time so far is shown).
  progress_bar(std::FILE* out, double total);
  ~progress_bar();
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

  void update(double done);
  // Ends the line.
  void finish() noexcept;

 private:
  std::FILE* out_;
  double total_;
  bool active_;
  int shown_ = -1;  // the last tenth of a second (or per mille) drawn
};

}  // namespace ostrandel::cli
