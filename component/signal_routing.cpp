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

void raise_signal_exception(int signal_number) {
  const ULONG_PTR argument = static_cast<ULONG_PTR>(signal_number);
  RaiseException(signal_exception_code, EXCEPTION_NONCONTINUABLE, 1, &argument);
}

}  // namespace

void route_fatal_signals() noexcept {
  for (int s : routed_signals)
    std::signal(s, raise_signal_exception);
#if defined(_UCRT) || __MSVCRT_VERSION__ >= 0x800
  // Not in msvcrt.dll, the CRT mingw-w64 links by default; msvcr80 and later have it.
  _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#else
  // msvcrt.dll can only send abort()'s message to standard error, out of a message box.
  _set_error_mode(_OUT_TO_STDERR);
#endif
}
#else
void route_fatal_signals() noexcept {}
#endif

}  // namespace ostrandel
