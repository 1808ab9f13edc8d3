/*
 * Redraws one terminal line in place, writing only when the amount to show has changed. `shown_`
 * carries the state between calls: while it is negative nothing is on the line, and finish, erase
 * and make_room leave the stream alone. finish and erase clear `active_` and so end the drawing
 * for good, while make_room only resets `shown_`.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>

namespace ostrandel::cli {
namespace {
constexpr int bar_width = 30;
}

progress_bar::progress_bar(std::FILE* out, double total, const char* unit, double after)
    : out_(out),
      total_(total),
      unit_(unit),
      show_from_(std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(after))),
      active_(isatty(fileno(out)) != 0) {}

progress_bar::~progress_bar() {
  finish();
}

void progress_bar::update(double done) {
  if (!active_) return;
  if (shown_ < 0 && std::chrono::steady_clock::now() < show_from_) return;
  int width;
  if (total_ > 0) {
    const double part = std::clamp(done / total_, 0.0, 1.0);
    // Steps of a tenth of a percent limit the redraws: 45 of 120 gives 375, with 11 of the 30
    // cells filled.
    const int mille = static_cast<int>(part * 1000);
    if (mille == shown_) return;
    shown_ = mille;
    const int filled = static_cast<int>(part * bar_width);
    char bar[bar_width + 1];
    for (int i = 0; i < bar_width; ++i)
      bar[i] = i < filled ? '#' : '-';
    bar[bar_width] = '\0';
    width =
        std::fprintf(out_, "\r[%s] %5.1f%%  %.1f / %.1f %s", bar, part * 100, done, total_, unit_);
  } else {
    const int tenths = static_cast<int>(done * 10);
    if (tenths == shown_) return;
    shown_ = tenths;
    width = std::fprintf(out_, "\r%.1f %s", done, unit_);
  }
  // The 1 taken off is the carriage return. The width never shrinks, so blanking covers the
  // longest line drawn.
  width_ = std::max(width_, width - 1);
  std::fflush(out_);
}

void progress_bar::finish() noexcept {
  if (!active_ || shown_ < 0) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  active_ = false;
}

void progress_bar::erase() noexcept {
  if (!active_ || shown_ < 0) return;
  std::fprintf(out_, "\r%*s\r", width_, "");
  std::fflush(out_);
  active_ = false;
}

void progress_bar::make_room() noexcept {
  if (!active_ || shown_ < 0) return;
  std::fprintf(out_, "\r%*s\r", width_, "");
  std::fflush(out_);
  shown_ = -1;
}

}  // namespace ostrandel::cli
