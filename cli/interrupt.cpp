#include "cli/interrupt.h"

#include <csignal>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace ostrandel::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

// The first signal raises the abort flag; a second one ends the command at once.
void on_interrupt(int signal) {
  interrupted = 1;
#if defined(_WIN32)
  std::signal(signal, SIG_DFL);
#else
  (void)signal;
#endif
}

}  // namespace

interrupt_abort::interrupt_abort() {
#if defined(_WIN32)
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
#else
  // Not restarted: a call blocked in the system (opening a FIFO to write the output to, say)
  // returns, and the command sees the flag.
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool interrupt_abort::is_aborting() const noexcept {
  return interrupted != 0;
}

}  // namespace ostrandel::cli
