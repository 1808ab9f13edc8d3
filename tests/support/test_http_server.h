#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrandel::testing {

// One thing the server does on a connection, in order.
struct http_step {
  enum kind_t { send, pause, reset, relay } kind = send;
  std::string bytes;  // send: what to write
  int ms = 0;         // pause: how long nothing is written
  // relay: fetch `bytes` (a path) from 127.0.0.1:`port` and pass the response on as it comes,
  // keeping a copy of its body
  std::uint16_t port = 0;

  static http_step write(std::string b) { return {send, std::move(b), 0, 0}; }
  static http_step wait(int ms) { return {pause, {}, ms, 0}; }
  static http_step break_off() { return {reset, {}, 0, 0}; }
  static http_step pass_on(std::uint16_t from_port, std::string path) {
    return {relay, std::move(path), 0, from_port};
  }
};

// A small HTTP server on 127.0.0.1 at a free port, for streams that stall, break or lie: each
// request is answered by the steps `answer` gives for its path, then the connection is closed
// (or reset, as a step says). Connections are served one thread each.
class test_http_server {
 public:
  using answer_function = std::function<std::vector<http_step>(const std::string& path)>;

  explicit test_http_server(answer_function answer);
  ~test_http_server();
  test_http_server(const test_http_server&) = delete;
  test_http_server& operator=(const test_http_server&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  std::string url(const std::string& path) const;
  int connections() const noexcept { return connections_; }
  // The body the last relayed connection passed on so far, as it came from upstream.
  std::string relayed() const;
  // When a relay passed on the first byte of the body.
  std::chrono::steady_clock::time_point first_body_byte() const;

 private:
  void accept_loop();
  void serve(int socket);
  bool relay(int client, std::uint16_t port, const std::string& path);

  answer_function answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::string relayed_;
  std::chrono::steady_clock::time_point first_body_byte_{};
};

// "HTTP/1.1 STATUS", the headers given (each ending "\r\n"), "Connection: close", a blank line.
std::string http_head(const std::string& status, const std::string& headers = "");

// A port no one listens on at the moment of asking.
std::uint16_t free_port();

}  // namespace ostrandel::testing
