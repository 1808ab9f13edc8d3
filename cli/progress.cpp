#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>

namespace ostrandel::cli {
namespace {
constexpr int bar_width = 30;
}

progress_bar::progress_bar(std::FILE* out, double total)
    : out_(out), total_(total), active_(isatty(fileno(out)) != 0) {}

progress_bar::~progress_bar() {
  finish();
}

void progress_bar::update(double done) {
  if (!active_) return;
  if (total_ > 0) {
    const double part = std::clamp(done / total_, 0.0, 1.0);
    const int mille = static_cast<int>(part * 1000);
    if (mille == shown_) return;
    shown_ = mille;
    const int filled = static_cast<int>(part * bar_width);
    char bar[bar_width + 1];
    for (int i = 0; i < bar_width; ++i)
      bar[i] = i < filled ? '#' : '-';
    bar[bar_width] = '\0';
    std::fprintf(out_, "\r[%s] %5.1f%%  %.1f / %.1f s", bar, part * 100, done, total_);
  } else {
    const int tenths = static_cast<int>(done * 10);
    if (tenths == shown_) return;
    shown_ = tenths;
    std::fprintf(out_, "\r%.1f s", done);
  }
  std::fflush(out_);
}

void progress_bar::finish() noexcept {
  if (!active_ || shown_ < 0) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  active_ = false;
}

}  // namespace ostrandel::cli
