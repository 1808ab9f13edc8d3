/*
 * Serves HTTP on the loopback address, answering each connection with a list of steps that send
 * bytes, pause, relay another server or break the connection. One thread accepts and gives each
 * connection a worker, which reads the request, asks answer_ for the steps and runs them until
 * they end or one fails. Workers run side by side, so answer_ can be called from several threads
 * at once. The waiting loops keep checking stopping_, which lets the destructor join the threads.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ostrandel::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a closed peer show as a false result instead of a SIGPIPE, which by default ends the
// process.
bool send_all(int s, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(s, data, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// The request line's path, once the request's head has come.
std::string read_request_path(int s) {
  // The head can come in pieces, with its closing blank line split between two, so all the text so
  // far is searched each time. Without a blank line, reading stops once 65536 bytes are in.
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t k = ::recv(s, buffer, sizeof buffer, 0);
    if (k <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(k));
  }
  // For "GET /a.flv HTTP/1.1" the spaces are at 3 and 10, which gives the 6 characters of
  // "/a.flv".
  const std::size_t a = head.find(' ');
  const std::size_t b = a == std::string::npos ? a : head.find(' ', a + 1);
  return b == std::string::npos ? std::string() : head.substr(a + 1, b - a - 1);
}

// Undoes chunked transfer coding as the bytes come, for the copy of a body.
class dechunker {
 public:
  // Input may be cut at any byte, so an unfinished line waits in pending_ for the next call. For
  // "4\r\nabcd\r\n0\r\n", left_ becomes 4, "abcd" goes out, the CRLF after it is dropped and the
  // size 0 ends the loop.
  void feed(const std::string& in, std::string& out) {
    pending_ += in;
    for (;;) {
      if (left_ > 0) {
        const std::size_t n = std::min(left_, pending_.size());
        out.append(pending_, 0, n);
        pending_.erase(0, n);
        left_ -= n;
        if (left_ > 0) return;
        after_chunk_ = true;
      }
      const std::size_t line = pending_.find("\r\n");
      if (line == std::string::npos) return;
      if (after_chunk_) {  // the CRLF ending a chunk's data
        pending_.erase(0, line + 2);
        after_chunk_ = false;
        continue;
      }
      // Chunk sizes are hexadecimal, so "1a" means 26 bytes. The conversion stops at a semicolon,
      // which leaves out a chunk extension.
      left_ = std::stoul(pending_.substr(0, line), nullptr, 16);
      pending_.erase(0, line + 2);
      if (left_ == 0) return;  // the last chunk
    }
  }

 private:
  std::string pending_;
  std::size_t left_ = 0;
  bool after_chunk_ = false;
};

// Header names may come in any case, so the copy is lowered before the search.
bool says_chunked(std::string head) {
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return head.find("transfer-encoding: chunked") != std::string::npos;
}

}  // namespace

// `headers` is empty or whole lines, each with its own CRLF; the blank line is added here. Closing
// the connection marks the end of a body sent without a length.
std::string http_head(const std::string& status, const std::string& headers) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n";
}

// Binding to port 0 lets the system choose, and getsockname tells which port it chose. The socket
// is closed again, so nothing reserves the port for the caller.
std::uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t n = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

test_http_server::test_http_server(answer_function answer) : answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a = loopback(0);
  socklen_t n = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    throw std::runtime_error("the test server cannot listen");
  port_ = ntohs(a.sin_port);
  // Started last, since the loop uses the listener at once. Clients can connect even before it
  // runs, because listen already queues them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

test_http_server::~test_http_server() {
  // The acceptor goes first because it is what adds workers; after that the list can be walked
  // without the lock. The listener is closed when no thread polls it any more.
  stopping_ = true;
  acceptor_.join();
  for (auto& w : workers_)
    w.join();
  ::close(listener_);
}

std::string test_http_server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string test_http_server::relayed() const {
  // The copy is made under the lock, as a worker may be adding to the text.
  std::lock_guard<std::mutex> hold(const_cast<std::mutex&>(lock_));
  return relayed_;
}

std::chrono::steady_clock::time_point test_http_server::first_body_byte() const {
  std::lock_guard<std::mutex> hold(const_cast<std::mutex&>(lock_));
  return first_body_byte_;
}

void test_http_server::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stopping_ when no client comes.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int s = ::accept(listener_, nullptr, nullptr);
    if (s < 0) continue;
    ++connections_;
    std::lock_guard<std::mutex> hold(lock_);
    workers_.emplace_back([this, s] { serve(s); });
  }
}

void test_http_server::serve(int s) {
  // Empty when the client left before its head was complete; answer_ is asked all the same.
  const std::string path = read_request_path(s);
  bool reset = false;
  for (const http_step& step : answer_(path)) {
    if (stopping_) break;
    if (step.kind == http_step::send && !send_all(s, step.bytes.data(), step.bytes.size())) break;
    if (step.kind == http_step::pause) {
      // Slept in steps of 5 ms, so that a long pause does not hold up the destructor.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
      while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (step.kind == http_step::relay && !relay(s, step.port, step.bytes)) break;
    if (step.kind == http_step::reset) {
      reset = true;
      break;
    }
  }
  // Without a reset, the client gets what was sent and then an ordinary end of stream.
  if (reset) {
    // Closing with a zero linger sends RST: the connection breaks rather than ends.
    const linger l{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else {
    ::shutdown(s, SHUT_WR);
  }
  ::close(s);
}

bool test_http_server::relay(int client, std::uint16_t port, const std::string& path) {
  const int up = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  // The upstream server may still be starting.
  bool connected = false;
  // 500 tries with 20 ms between them allow about 10 seconds.
  for (int i = 0; i < 500 && !stopping_ && !connected; ++i) {
    connected = ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (!connected || !send_all(up, request.data(), request.size())) {
    ::close(up);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    relayed_.clear();  // the last connection's body is the one kept
  }
  std::string head;
  bool in_body = false;
  bool chunked = false;
  dechunker plain;
  char buffer[16384];
  bool ok = true;
  while (!stopping_) {
    pollfd p{up, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t k = ::recv(up, buffer, sizeof buffer, 0);
    if (k <= 0) break;
    const std::string chunk(buffer, static_cast<std::size_t>(k));
    std::string coded, body;
    if (in_body) {
      coded = chunk;
    } else {
      // The head may take several receives, and the last of them may already hold body bytes,
      // which start 4 bytes after the blank line is found.
      head += chunk;
      const std::size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos) {
        in_body = true;
        chunked = says_chunked(head.substr(0, end));
        coded = head.substr(end + 4);
      }
    }
    // Decoding is for the kept copy; the client gets the bytes below exactly as they came.
    if (chunked)
      plain.feed(coded, body);
    else
      body = coded;
    // Still empty while only the head or part of a chunk's size line has come, so the time taken
    // below is that of real body data.
    if (!body.empty()) {
      std::lock_guard<std::mutex> hold(lock_);
      if (relayed_.empty()) first_body_byte_ = std::chrono::steady_clock::now();
      relayed_ += body;
    }
    // A client that has gone makes serve drop its remaining steps, while the upstream's end leaves
    // `ok` true and the steps go on.
    if (!send_all(client, chunk.data(), chunk.size())) {
      ok = false;
      break;
    }
  }
  ::close(up);
  return ok;
}

}  // namespace ostrandel::testing
