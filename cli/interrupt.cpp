#include "cli/interrupt.h"

#include <csignal>

namespace ostrandel::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

// A second signal ends the command at once.
void on_interrupt(int signal) {
  interrupted = 1;
  std::signal(signal, SIG_DFL);
}

}  // namespace

interrupt_abort::interrupt_abort() {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
}

bool interrupt_abort::is_aborting() const noexcept {
  return interrupted != 0;
}

}  // namespace ostrandel::cli
