#include "component/signal_routing.h"

#if defined(_WIN32)
#include <windows.h>

#include <csignal>
#include <cstdlib>
#endif

namespace ostrandel {

#if defined(_WIN32)
namespace {

// The runtime's own numbers for these signals.
constexpr int routed_signals[] = {2 /* SIGINT */, 15 /* SIGTERM */, 21 /* SIGBREAK */,
                                  22 /* SIGABRT */};
constexpr int routed_count = sizeof routed_signals / sizeof routed_signals[0];

using signal_handler = void (*)(int);

void raise_signal_exception(int signal_number) {
  const ULONG_PTR argument = static_cast<ULONG_PTR>(signal_number);
  RaiseException(signal_exception_code, EXCEPTION_NONCONTINUABLE, 1, &argument);
}

// What was in place before the module routed anything; written at load, read at unload, both
// on the loader's thread.
struct saved_routing {
  bool routed = false;
  signal_handler handlers[routed_count] = {};
#if defined(_UCRT) || __MSVCRT_VERSION__ >= 0x800
  unsigned int abort_flags = 0;
#else
  int error_mode = 0;
#endif
};

saved_routing g_saved;

#if defined(_UCRT) || __MSVCRT_VERSION__ >= 0x800
constexpr unsigned int abort_mask = _WRITE_ABORT_MSG | _CALL_REPORTFAULT;
#endif

}  // namespace

void route_fatal_signals() noexcept {
  if (g_saved.routed) return;
  for (int i = 0; i < routed_count; ++i)
    g_saved.handlers[i] = std::signal(routed_signals[i], raise_signal_exception);
#if defined(_UCRT) || __MSVCRT_VERSION__ >= 0x800
  // Not in msvcrt.dll, the CRT mingw-w64 links by default; msvcr80 and later have it.
  g_saved.abort_flags = _set_abort_behavior(0, abort_mask) & abort_mask;
#else
  // msvcrt.dll can only send abort()'s message to standard error, out of a message box.
  g_saved.error_mode = _set_error_mode(_OUT_TO_STDERR);
#endif
  g_saved.routed = true;
}

void restore_fatal_signals() noexcept {
  if (!g_saved.routed) return;
  for (int i = 0; i < routed_count; ++i) {
    // The runtime can only tell the handler in place by replacing it: when it is not ours,
    // the one just taken out goes back.
    const signal_handler current = std::signal(routed_signals[i], g_saved.handlers[i]);
    if (current != raise_signal_exception) std::signal(routed_signals[i], current);
  }
#if defined(_UCRT) || __MSVCRT_VERSION__ >= 0x800
  // A mask of 0 changes nothing and tells the flags in place.
  if ((_set_abort_behavior(0, 0) & abort_mask) == 0)
    _set_abort_behavior(g_saved.abort_flags, abort_mask);
#else
  if (_set_error_mode(_REPORT_ERRMODE) == _OUT_TO_STDERR) _set_error_mode(g_saved.error_mode);
#endif
  g_saved.routed = false;
}
#else
void route_fatal_signals() noexcept {}
void restore_fatal_signals() noexcept {}
#endif

}  // namespace ostrandel
