#pragma once

#include <cstddef>
#include <cstdint>

// The seam between the player and its HTTP library (libostrandel_http.so, on libcurl), which
// the player loads only when it first opens an http:// or https:// path. Each call returns at
// once or after at most the wait it is given, so the player checks its abort signal between
// them. Plain C types cross it, no exceptions.
extern "C" {

struct ostrandel_http_transfer;

enum ostrandel_http_state : int {
  ostrandel_http_running = 0,
  ostrandel_http_finished = 1,  // the server closed the response where it ends
  ostrandel_http_failed = 2,    // see `reason`
};

struct ostrandel_http_functions {
  std::uint32_t version;  // ostrandel_http_version
  // A GET of the URL, redirects followed; null when it cannot even be set up.
  ostrandel_http_transfer* (*start)(const char* url);
  void (*stop)(ostrandel_http_transfer* transfer);
  // Moves the transfer on, waiting up to `wait_ms` for the network; the state after.
  int (*pump)(ostrandel_http_transfer* transfer, int wait_ms);
  // Moves up to `count` bytes of the body that came to `buffer`; the count moved.
  std::size_t (*take)(ostrandel_http_transfer* transfer, void* buffer, std::size_t count);
  // Whether the final response's headers have come (after any redirect).
  int (*answered)(const ostrandel_http_transfer* transfer);
  // The final response's Content-Type, or null.
  const char* (*content_type)(const ostrandel_http_transfer* transfer);
  // Why the transfer failed, in the library's words.
  const char* (*reason)(const ostrandel_http_transfer* transfer);
};

inline constexpr std::uint32_t ostrandel_http_version = 1;
inline constexpr const char* ostrandel_http_entry_name = "ostrandel_http_entry";

using ostrandel_http_entry_function = const ostrandel_http_functions* (*)();
}
