// A host that loads ostrandel.dll, raises a C runtime signal and tells through its exit status
// whether the module turned it into its structured exception, or, once the module is unloaded,
// whether the routing it had set up is gone again:
//   signal_host DLL N           raise(N), expecting the exception with N
//   signal_host DLL abort       abort(), expecting the exception with 22 (SIGABRT)
//   signal_host DLL unloaded N  load, free, raise(N), in a child process: expecting the
//                               runtime's default, exit status 3, and the error mode as it was
//   signal_host DLL reloaded N  load, free, load again, raise(N), expecting the exception
//   signal_host DLL replaced N  load, put the host's own handler on N, free, raise(N),
//                               expecting the host's handler
// Status 0 comes only from the handler that was expected, once what it saw is right.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD signal_exception_code = 0x6F8E1DC8;
// What the runtime's default action on a signal exits with.
constexpr DWORD runtime_default_status = 3;

enum status : UINT {
  seen_as_expected = 0,
  usage = 2,
  no_module = 10,
  wrong_exception = 11,
  returned_from_signal = 12,
  error_mode_not_restored = 13,
  no_child = 14,
  child_not_default = 15,
  wrong_host_signal = 16,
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

void on_host_signal(int signal_number) {
  const bool right = static_cast<ULONG_PTR>(signal_number) == expected_signal;
  if (!right) std::fprintf(stderr, "the host's handler saw signal %d\n", signal_number);
  std::fflush(stderr);
  ExitProcess(right ? seen_as_expected : wrong_host_signal);
}

HMODULE load(const char* path) {
  HMODULE m = LoadLibraryA(path);
  if (!m) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", path, GetLastError());
    std::exit(no_module);
  }
  return m;
}

// Runs this program again with the given mode; returns the child's exit status.
DWORD run_child(const char* self, const char* dll, const char* mode, const char* signal) {
  std::string command = std::string("\"") + self + "\" \"" + dll + "\" " + mode + " " + signal;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", command.c_str(), GetLastError());
    std::exit(no_child);
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_mode = argc == 4;
  if (argc != 3 && !with_mode) {
    std::fprintf(stderr,
                 "usage: signal_host DLL SIGNAL|abort\n"
                 "       signal_host DLL unloaded|reloaded|replaced SIGNAL\n");
    return usage;
  }
  const char* dll = argv[1];
  const char* mode = with_mode ? argv[2] : "";
  const char* signal_text = argv[argc - 1];
  const bool via_abort = !with_mode && std::strcmp(signal_text, "abort") == 0;
  const int signal_number = via_abort ? SIGABRT : std::atoi(signal_text);
  expected_signal = static_cast<ULONG_PTR>(signal_number);

  if (std::strcmp(mode, "unloaded") == 0) {
    // The default action ends the process, so a child of ours takes the signal.
    const DWORD code = run_child(argv[0], dll, "unloaded_child", signal_text);
    if (code == runtime_default_status) return seen_as_expected;
    std::fprintf(stderr, "after the unload, signal %d ended the process with 0x%lx, not %lu\n",
                 signal_number, code, runtime_default_status);
    return child_not_default;
  }
  if (std::strcmp(mode, "unloaded_child") == 0) {
    const int error_mode = _set_error_mode(_REPORT_ERRMODE);
    FreeLibrary(load(dll));
    if (_set_error_mode(_REPORT_ERRMODE) != error_mode) {
      std::fprintf(stderr, "the error mode is %d after the unload, %d before the load\n",
                   _set_error_mode(_REPORT_ERRMODE), error_mode);
      return error_mode_not_restored;
    }
    std::raise(signal_number);
    std::fprintf(stderr, "signal %d came back after the unload\n", signal_number);
    return returned_from_signal;
  }
  if (std::strcmp(mode, "reloaded") == 0) {
    FreeLibrary(load(dll));
    load(dll);
  } else if (std::strcmp(mode, "replaced") == 0) {
    const HMODULE m = load(dll);
    std::signal(signal_number, on_host_signal);
    FreeLibrary(m);
  } else if (with_mode) {
    std::fprintf(stderr, "unknown mode %s\n", mode);
    return usage;
  } else {
    load(dll);
  }
  AddVectoredExceptionHandler(1, on_exception);
  if (via_abort)
    std::abort();
  else
    std::raise(signal_number);
  std::fprintf(stderr, "signal %d came back without the exception\n", signal_number);
  return returned_from_signal;
}
