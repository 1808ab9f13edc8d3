#pragma once

#include <cstdint>
#include <string>

#include "host/counted.h"
#include "host/file.h"
#include "player/http_api.h"

namespace ostrandel {

// A body coming over HTTP, as a live stream comes: read forward, not seekable, its size
// unknown, its type the response's. A read waits for as long as the server is silent (a
// stall is no end), checking the abort signal every few milliseconds; a connection the server
// closes where the body ends is the end of the data, one that breaks raises exception_io with
// the reason. The first bytes are kept, so that a rewind soon after opening (the player reads
// a stream's header, then plays it from the start) goes on on the same connection; a rewind
// past them connects again.
class http_file final : public counted<http_file, file> {
 public:
  static constexpr std::uint32_t kept_head_bytes = 256 * 1024;
  // How long one wait for the network lasts between looks at the abort signal.
  static constexpr int wait_ms = 10;

  // Connects and waits for the response's headers. Raises exception_io with the reason when
  // the server cannot be reached or answers with an error, exception_aborted on abort.
  static service_ptr<http_file> open(const char* url, abort_callback& abort);
  ~http_file();

  std::uint32_t read(void* buffer, std::uint32_t count, abort_callback& abort) override;
  std::uint64_t skip(std::uint64_t count, abort_callback& abort) override;
  std::uint64_t file_size(abort_callback&) override { return file_size_unknown; }
  // Only to where reading stands; anywhere else raises exception_io_object_not_seekable.
  void seek(std::uint64_t offset, abort_callback& abort) override;
  bool is_seekable() override { return false; }
  void rewind(abort_callback& abort) override;
  std::uint64_t modified_time(abort_callback&) override { return 0; }
  void idle(abort_callback&) override {}
  bool content_type(text_receiver& out) override;

  // How many connections were made: a rewind within the kept head makes none.
  std::uint32_t connections() const noexcept { return connections_; }

 private:
  http_file(std::string url, const ostrandel_http_functions& http);
  void connect(abort_callback& abort);
  // Waits for up to `count` bytes from the network: fewer only at the end.
  std::uint32_t fetch(std::uint8_t* out, std::uint32_t count, abort_callback& abort);

  std::string url_;
  const ostrandel_http_functions& http_;
  ostrandel_http_transfer* transfer_ = nullptr;
  std::uint32_t connections_ = 0;
  // Every byte from offset 0 to fetched_, while that is within kept_head_bytes.
  std::string head_;
  bool head_whole_ = true;
  std::uint64_t fetched_ = 0;   // taken from the network on this connection
  std::uint64_t position_ = 0;  // of the next byte read delivers
  std::string type_;
  bool has_type_ = false;
};

}  // namespace ostrandel
