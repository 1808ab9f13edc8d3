// libostrandel_http.so: the player's HTTP reading on libcurl, behind the C table of http_api.h.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "player/http_api.h"

struct ostrandel_http_transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // The body that came and is not taken yet: bytes from `taken` on.
  std::string body;
  std::size_t taken = 0;
  bool paused = false;
  bool answered = false;
  int state = ostrandel_http_running;
  std::string content_type;
  bool has_content_type = false;
  char error[CURL_ERROR_SIZE] = {};
  std::string reason;
};

namespace {

// A reader that falls behind holds the server back (TCP does the rest) rather than memory
// growing without end.
constexpr std::size_t pause_above = std::size_t{4} << 20;
constexpr std::size_t resume_below = std::size_t{1} << 20;
constexpr long most_redirects = 10;

struct curl_global {
  curl_global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::size_t buffered(const ostrandel_http_transfer& t) {
  return t.body.size() - t.taken;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& t = *static_cast<ostrandel_http_transfer*>(context);
  const std::size_t n = size * count;
  if (buffered(t) > pause_above) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    if (t.taken > 0 && t.taken >= t.body.size() / 2) {
      t.body.erase(0, t.taken);
      t.taken = 0;
    }
    t.body.append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;  // ends the transfer as failed
  }
  // Any body means the headers before it were the final ones.
  t.answered = true;
  return n;
}

// The blank line ends a header block; the final one is neither 1xx nor a redirect followed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto& t = *static_cast<ostrandel_http_transfer*>(context);
  const std::size_t n = size * count;
  if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    char* location = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    const bool redirect = code >= 300 && code < 400 && location;
    if (code >= 200 && !redirect) {
      t.answered = true;
      char* type = nullptr;
      if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        t.content_type = type;
        t.has_content_type = true;
      }
    }
  }
  return n;
}

ostrandel_http_transfer* start(const char* url) {
  static curl_global global;
  auto* t = new (std::nothrow) ostrandel_http_transfer();
  if (!t) return nullptr;
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (!t->multi || !t->easy) {
    if (t->easy) curl_easy_cleanup(t->easy);
    if (t->multi) curl_multi_cleanup(t->multi);
    delete t;
    return nullptr;
  }
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, url);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, most_redirects);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A 404's page is no stream: the transfer fails with the status.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "ostrandel");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  // No speed limit and no overall timeout: a live stream that stalls is waited for.
  curl_multi_add_handle(t->multi, e);
  return t;
}

void stop(ostrandel_http_transfer* t) {
  if (!t) return;
  curl_multi_remove_handle(t->multi, t->easy);
  curl_easy_cleanup(t->easy);
  curl_multi_cleanup(t->multi);
  delete t;
}

void finish(ostrandel_http_transfer& t) {
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(t.multi, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    if (m->data.result == CURLE_OK) {
      t.state = ostrandel_http_finished;
      t.answered = true;
    } else {
      t.state = ostrandel_http_failed;
      t.reason = t.error[0] ? t.error : curl_easy_strerror(m->data.result);
    }
  }
}

int pump(ostrandel_http_transfer* t, int wait_ms) {
  if (t->state != ostrandel_http_running) return t->state;
  int running = 0;
  if (curl_multi_perform(t->multi, &running) != CURLM_OK) {
    t->state = ostrandel_http_failed;
    t->reason = "the transfer broke down";
    return t->state;
  }
  if (running && wait_ms > 0 && !(t->paused || buffered(*t) > 0)) {
    curl_multi_poll(t->multi, nullptr, 0, wait_ms, nullptr);
    curl_multi_perform(t->multi, &running);
  }
  if (!running) finish(*t);
  return t->state;
}

std::size_t take(ostrandel_http_transfer* t, void* buffer, std::size_t count) {
  const std::size_t n = std::min(count, buffered(*t));
  std::memcpy(buffer, t->body.data() + t->taken, n);
  t->taken += n;
  if (t->taken == t->body.size()) {
    t->body.clear();
    t->taken = 0;
  }
  if (t->paused && buffered(*t) < resume_below) {
    t->paused = false;
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
  }
  return n;
}

int answered(const ostrandel_http_transfer* t) {
  return t->answered ? 1 : 0;
}

const char* content_type(const ostrandel_http_transfer* t) {
  return t->has_content_type ? t->content_type.c_str() : nullptr;
}

const char* reason(const ostrandel_http_transfer* t) {
  return t->reason.c_str();
}

const ostrandel_http_functions functions = {
    ostrandel_http_version, start, stop, pump, take, answered, content_type, reason,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ostrandel_http_functions*
ostrandel_http_entry() {
  return &functions;
}
