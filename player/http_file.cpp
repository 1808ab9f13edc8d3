/*
 * Pulls a response body through the HTTP library's function table, one transfer at a time. connect
 * starts the transfer and pumps it until the headers are in; after that, read copies what the kept
 * head still holds and fetch takes the rest from the network. skip goes through read, so both move
 * position_ alike. position_ trails fetched_ only after a rewind that kept the connection.
 */
#include "player/http_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "player/http_loader.h"

namespace ostrandel {

http_file::http_file(std::string url, const ostrandel_http_functions& http)
    : url_(std::move(url)), http_(http) {}

http_file::~http_file() {
  http_.stop(transfer_);
}

service_ptr<http_file> http_file::open(const char* url, abort_callback& abort) {
  abort.check();
  service_ptr<http_file> f(new http_file(url, http_library()));
  f->connect(abort);
  return f;
}

void http_file::connect(abort_callback& abort) {
  // On the first connect there is no transfer yet, and stop ignores null.
  http_.stop(transfer_);
  transfer_ = nullptr;
  head_.clear();
  head_whole_ = true;
  fetched_ = 0;
  position_ = 0;
  transfer_ = http_.start(url_.c_str());
  if (!transfer_) throw exception_io("Cannot set up an HTTP transfer");
  ++connections_;
  int state = ostrandel_http_running;
  while (!http_.answered(transfer_) && state == ostrandel_http_running) {
    abort.check();
    state = http_.pump(transfer_, wait_ms);
  }
  if (state == ostrandel_http_failed) throw exception_io(http_.reason(transfer_));
  const char* type = http_.content_type(transfer_);
  has_type_ = type != nullptr;
  type_ = type ? type : "";
}

std::uint32_t http_file::fetch(std::uint8_t* out, std::uint32_t count, abort_callback& abort) {
  std::uint32_t got = 0;
  for (;;) {
    got += static_cast<std::uint32_t>(http_.take(transfer_, out + got, count - got));
    if (got == count) break;
    abort.check();
    const int state = http_.pump(transfer_, wait_ms);
    if (state == ostrandel_http_running) continue;
    // The last pump may have brought bytes along with the end, so they are taken before the state
    // counts. A failure met with the count already full is left to the next fetch, as pump keeps
    // returning the final state.
    got += static_cast<std::uint32_t>(http_.take(transfer_, out + got, count - got));
    if (got < count && state == ostrandel_http_failed) throw exception_io(http_.reason(transfer_));
    if (got == count || state == ostrandel_http_finished) break;
  }
  // The head is kept whole or not at all: with 262,000 bytes fetched, 200 more would pass 262,144,
  // so all of it goes.
  if (head_whole_ && fetched_ + got <= kept_head_bytes) {
    head_.append(reinterpret_cast<const char*>(out), got);
  } else if (head_whole_) {
    head_whole_ = false;
    std::string().swap(head_);
  }
  fetched_ += got;
  return got;
}

std::uint32_t http_file::read(void* buffer, std::uint32_t count, abort_callback& abort) {
  abort.check();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t got = 0;
  // After a rewind, what was kept first.
  if (position_ < fetched_) {
    // With 1,000 bytes kept, position_ at 0 and a count of 1,500, the head gives 1,000 and fetch
    // 500.
    const std::uint64_t kept = fetched_ - position_;
    got = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kept));
    std::memcpy(out, head_.data() + position_, got);
  }
  if (got < count) got += fetch(out + got, count - got, abort);
  position_ += got;
  return got;
}

std::uint64_t http_file::skip(std::uint64_t count, abort_callback& abort) {
  std::uint8_t scratch[16 * 1024];
  std::uint64_t done = 0;
  while (done < count) {
    const auto want =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(count - done, sizeof scratch));
    const std::uint32_t n = read(scratch, want, abort);
    done += n;
    // read falls short only at the end of the body.
    if (n < want) break;
  }
  return done;
}

void http_file::seek(std::uint64_t offset, abort_callback& abort) {
  abort.check();
  if (offset != position_) throw exception_io_object_not_seekable();
}

void http_file::rewind(abort_callback& abort) {
  abort.check();
  if (head_whole_) {
    position_ = 0;
    return;
  }
  connect(abort);
}

bool http_file::content_type(text_receiver& out) {
  if (!has_type_) return false;
  out.set_text(type_.data(), type_.size());
  return true;
}

}  // namespace ostrandel
