/*
 * Runs the command under test as a child process and gathers its exit status, signal, running time
 * and output into one result. The public runners differ in the arguments they put in front and in
 * whether a watch applies, and all end in run_command. There the child writes to two files, which
 * the parent reads and removes once it has reaped the child.
 */
#include "tests/cli/command_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/reference_tools.h"

extern char** environ;

namespace ostrandel::testing {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

command_result run_command(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const watch* w) {
  static int runs = 0;
  // The process id keeps test processes running side by side apart, and the counter keeps runs
  // within one process apart.
  const std::string base =
      generated_path("run." + std::to_string(getpid()) + "." + std::to_string(++runs));
  const std::string out_path = base + ".out", err_path = base + ".err";

  std::vector<std::string> args = {OSTRANDEL_COMMAND};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // These pointers point into the strings of args, so args must not change before execve. The same
  // holds for envp and env_texts.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e)
    env_texts.emplace_back(*e);
  env_texts.insert(env_texts.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& e : env_texts)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // With files instead of pipes, the parent can wait without reading and a child with much
    // output never blocks on a full pipe.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent. The caller sees status 127.
    _exit(127);
  }
  command_result r;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  int status = 0;
  if (!w) {
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
  } else {
    bool terminated = false;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
      // Both limits count from the same start: with terminate_after 2 and limit 5, SIGKILL follows
      // SIGTERM by about 3 seconds. Each is sent once, and polling goes on until the child is
      // reaped.
      if (!terminated && w->terminate_after >= 0 && elapsed() >= w->terminate_after) {
        kill(pid, SIGTERM);
        terminated = true;
      }
      if (!r.killed && elapsed() >= w->limit) {
        kill(pid, SIGKILL);
        r.killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  r.seconds = elapsed();
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

}  // namespace

command_result run_ostrandel(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
  return run_command(arguments, environment, nullptr);
}

command_result run_watched(std::vector<std::string> arguments, const watch& w) {
  arguments.insert(arguments.begin(), {"--module", OSTRANDEL_MODULE_PATH});
  return run_command(arguments, {}, &w);
}

command_result run_with_module(std::vector<std::string> arguments,
                               const std::vector<std::string>& environment) {
  arguments.insert(arguments.begin(), {"--module", OSTRANDEL_MODULE_PATH});
  return run_ostrandel(arguments, environment);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": a final newline adds no empty line, and empty text gives
  // none.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace ostrandel::testing
