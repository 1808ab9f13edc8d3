/*
 * Runs a real RTMP server as a child process for tests and feeds it files through ffmpeg. The
 * server's constructor installs the Node package if it is missing, starts it and returns without
 * waiting for it to listen, so the publisher, on a thread of its own, retries its first file.
 */
#include "tests/support/media_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "tests/support/reference_tools.h"
#include "tests/support/test_http_server.h"

namespace ostrandel::testing {
namespace {

// Its start script, installed unless it is there.
std::string installed_app() {
  const std::string prefix =
      generated_path("node-media-server-" + std::string(media_server::version));
  // The file is tested again under the lock, since another program may have finished the install
  // while this one waited.
  const std::string app = prefix + "/node_modules/node-media-server/bin/app.js";
  // Test programs running side by side install it once: under a lock, and only when missing.
  if (!std::ifstream(app))
    run("flock '" + prefix + ".lock' sh -c \"test -f '" + app +
        "' || npm install --no-audit --no-fund --loglevel=error --prefix '" + prefix +
        "' node-media-server@" + media_server::version + " >/dev/null\"");
  return app;
}

// A folder of each server's own.
std::string data_path(std::uint16_t port) {
  // The process id keeps test programs apart, the port the servers within one program.
  return generated_path("nms_data_" + std::to_string(getpid()) + "_" + std::to_string(port));
}

}  // namespace

background::background(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Returns only on failure; _exit then ends the child without flushing buffers or running exit
    // handlers copied from the parent.
    execvp(argv[0], argv.data());
    _exit(127);
  }
}

background::~background() {
  // After a failed fork pid_ is -1, and kill with -1 would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  waitpid(pid_, &status, 0);
}

// Members are initialised in the order the class declares them, so the ports must be declared
// before process_, whose arguments read them.
media_server::media_server()
    : rtmp_(free_port()),
      http_(free_port()),
      rtmps_(free_port()),
      https_(free_port()),
      // Every port its own, on the loopback alone: other servers (and tests) run beside it.
      process_({"node", installed_app(), "--bind", "127.0.0.1", "--rtmp-port",
                std::to_string(rtmp_), "--http-port", std::to_string(http_), "--rtmps-port",
                std::to_string(rtmps_), "--https-port", std::to_string(https_), "--data-path",
                data_path(http_), "--record-path", data_path(http_), "--no-admin"}) {}

std::string media_server::rtmp_url(const std::string& path) const {
  return "rtmp://127.0.0.1:" + std::to_string(rtmp_) + path;
}

restarting_publisher::restarting_publisher(
    std::vector<std::pair<std::string, std::string>> files_and_titles, std::string url)
    : thread_([files = std::move(files_and_titles), url = std::move(url)] {
        const auto publish = [&](const std::pair<std::string, std::string>& f) {
          run(ffmpeg() + " -nostdin -v error -re -i '" + f.first + "' -c copy -metadata title='" +
              f.second + "' -f flv " + url + " 2>/dev/null");
        };
        for (std::size_t i = 0; i < files.size(); ++i) {
          // The first until the server listens.
          for (int tries = 0;; ++tries) {
            try {
              publish(files[i]);
              break;
            } catch (const std::runtime_error&) {
              // A later file that fails is skipped. The first gets 101 attempts with 100 pauses of
              // 100 ms, about 10 seconds besides ffmpeg's own time.
              if (i > 0 || tries == 100) break;
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
          }
        }
      }) {}

restarting_publisher::~restarting_publisher() {
  // Blocks until the whole list has been tried; destroying a std::thread that is still joinable
  // would end the program.
  thread_.join();
}

}  // namespace ostrandel::testing
