// A host that loads ostrandel.dll, raises a C runtime signal and tells through its exit status
// whether the module turned it into its structured exception:
//   signal_host DLL N      raise(N), expecting the exception with N
//   signal_host DLL abort  abort(), expecting the exception with 22 (SIGABRT)
// Status 0 comes only from the exception handler, once code, flags and argument are right.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD signal_exception_code = 0x6F8E1DC8;

enum status : UINT {
  seen_as_expected = 0,
  usage = 2,
  no_module = 10,
  wrong_exception = 11,
  returned_from_signal = 12,
};

ULONG_PTR expected_signal = 0;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& r = *info->ExceptionRecord;
  if (r.ExceptionCode != signal_exception_code) return EXCEPTION_CONTINUE_SEARCH;
  const bool right = (r.ExceptionFlags & EXCEPTION_NONCONTINUABLE) && r.NumberParameters == 1 &&
                     r.ExceptionInformation[0] == expected_signal;
  if (!right)
    std::fprintf(stderr, "exception 0x%08lx, flags %lu, %lu arguments, first %lu; expected %lu\n",
                 r.ExceptionCode, r.ExceptionFlags, r.NumberParameters,
                 r.NumberParameters ? static_cast<unsigned long>(r.ExceptionInformation[0]) : 0ul,
                 static_cast<unsigned long>(expected_signal));
  std::fflush(stderr);
  // The exception cannot be continued: the process ends here, with the verdict.
  ExitProcess(right ? seen_as_expected : wrong_exception);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: signal_host DLL SIGNAL|abort\n");
    return usage;
  }
  const bool via_abort = std::strcmp(argv[2], "abort") == 0;
  const int signal_number = via_abort ? SIGABRT : std::atoi(argv[2]);
  expected_signal = static_cast<ULONG_PTR>(signal_number);

  if (!LoadLibraryA(argv[1])) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", argv[1], GetLastError());
    return no_module;
  }
  AddVectoredExceptionHandler(1, on_exception);
  if (via_abort)
    std::abort();
  else
    std::raise(signal_number);
  std::fprintf(stderr, "signal %d came back without the exception\n", signal_number);
  return returned_from_signal;
}
