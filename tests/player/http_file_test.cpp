// The player's HTTP file system against a small server of the test's own: a body read as it
// comes, stalls waited for, an abort in a stall, servers that fail, rewinding, and the input
// chosen by the response's content type.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "player/audio_block.h"
#include "player/http_file.h"
#include "player/playback_decoders.h"
#include "player/player.h"
#include "player/track_record.h"
#include "tests/support/flv_builder.h"
#include "tests/support/test_http_server.h"

namespace ostrandel {
namespace {

using testing::http_head;
using testing::http_step;
using testing::test_http_server;
using clock_type = std::chrono::steady_clock;

// Byte i is i * 7 + i / 251, cut to 8 bits. The first term alone repeats every 256 bytes; the
// second adds one every 251, so bytes 0 and 256 differ (0 and 1) and data shifted by 256 does not
// compare equal.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// Scripts the head, then the body in equal parts with a pause between neighbours. The last part
// runs to the end of the body and so takes the remainder: 10 bytes in 3 parts go out as 3, 3 and
// 4. `parts` must not be 0, since it divides.
std::vector<http_step> body_in_parts(const std::string& head, const std::string& body,
                                     std::size_t parts, int pause_ms) {
  std::vector<http_step> steps{http_step::write(head)};
  const std::size_t each = body.size() / parts;
  for (std::size_t i = 0; i < parts; ++i) {
    steps.push_back(
        http_step::write(body.substr(i * each, i + 1 == parts ? std::string::npos : each)));
    // No pause follows the last part: 4 parts at 50 ms stall three times, 150 ms in all.
    if (i + 1 < parts) steps.push_back(http_step::wait(pause_ms));
  }
  return steps;
}

// Takes a short read as the end of the body, so it relies on read() waiting until `piece` bytes
// are there or the body is over. A body that is a multiple of `piece` takes one more read, which
// gives 0: 50000 bytes by 1000 are 50 full reads and an empty one.
std::string read_all(file& f, abort_callback& abort, std::uint32_t piece = 1000) {
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    const std::uint32_t n = f.read(buffer.data(), piece, abort);
    out.append(buffer, 0, n);
    if (n < piece) return out;
  }
}

// The flag is atomic because one thread raises it while another is inside a read that polls it.
struct flag_abort final : abort_callback {
  std::atomic<bool> raised{false};
  bool is_aborting() const noexcept override { return raised; }
};

TEST(http_file, reads_a_body_as_it_comes_forward_only_of_unknown_size_with_its_type) {
  const std::string body = pattern(100000);
  test_http_server server([&](const std::string&) {
    return body_in_parts(http_head("200 OK", "Content-Type: video/x-flv\r\n"), body, 4, 50);
  });
  abort_callback_none abort;
  service_ptr<http_file> f = http_file::open(server.url("/live.flv").c_str(), abort);
  struct : text_receiver {
    std::string text;
    void set_text(const char* t, std::size_t n) override { text.assign(t, n); }
  } type;
  ASSERT_TRUE(f->content_type(type));
  EXPECT_EQ(type.text, "video/x-flv");
  EXPECT_FALSE(f->is_seekable());
  EXPECT_EQ(f->file_size(abort), file_size_unknown);
  // The skip leaves the file at 10, which makes the seek to 10 a move to nowhere and the seek to 0
  // a step back. What is left is the body from byte 10; read by 777, the pieces straddle the
  // 25000-byte parts the server sends.
  EXPECT_EQ(f->skip(10, abort), 10u);
  EXPECT_NO_THROW(f->seek(10, abort));  // where it stands
  EXPECT_THROW(f->seek(0, abort), exception_io_object_not_seekable);
  EXPECT_EQ(read_all(*f, abort, 777), body.substr(10));
  std::uint8_t more;
  EXPECT_EQ(f->read(&more, 1, abort), 0u);  // the server closed where the body ends
}

TEST(http_file, a_stall_is_waited_for) {
  // The first part is 25000 bytes, which read_all takes in 25 pieces, so the next read begins with
  // nothing there for 1.5 s. Were it to return short then, read_all would stop at half the body.
  const std::string body = pattern(50000);
  test_http_server server(
      [&](const std::string&) { return body_in_parts(http_head("200 OK"), body, 2, 1500); });
  abort_callback_none abort;
  service_ptr<http_file> f = http_file::open(server.url("/x.flv").c_str(), abort);
  EXPECT_EQ(read_all(*f, abort), body);
  EXPECT_EQ(server.connections(), 1);
}

TEST(http_file, an_abort_during_a_stall_ends_the_read_within_100_ms) {
  test_http_server server([&](const std::string&) {
    // Three bytes come and then nothing for a minute, so a read of 100 can neither be filled nor
    // find the end; only the abort ends it.
    return std::vector<http_step>{http_step::write(http_head("200 OK") + "FLV"),
                                  http_step::wait(60000)};
  });
  flag_abort abort;
  service_ptr<http_file> f = http_file::open(server.url("/x.flv").c_str(), abort);
  clock_type::time_point raised_at;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    raised_at = clock_type::now();
    abort.raised = true;
  });
  char buffer[100];
  EXPECT_THROW(f->read(buffer, sizeof buffer, abort), exception_aborted);
  const auto ended = clock_type::now();
  // The join comes before raised_at is read: the other thread writes that plain variable, and
  // joining orders the write before the comparison.
  stopper.join();
  EXPECT_LT(ended - raised_at, std::chrono::milliseconds(100));
}

TEST(http_file, servers_that_fail_raise_the_players_exception_with_the_reason) {
  const std::string body = pattern(5000);
  // The path picks the failure. One that matches no branch, here /cut.flv, gets a chunk announced
  // as 7d0 hex, 2000 bytes, of which 1000 are sent.
  test_http_server server([&](const std::string& path) -> std::vector<http_step> {
    if (path == "/missing.flv") return {http_step::write(http_head("404 Not Found") + "gone")};
    if (path == "/loop.flv")
      return {http_step::write(http_head("302 Found", "Location: /loop.flv\r\n"))};
    if (path == "/reset.flv")
      return {http_step::write(http_head("200 OK") + body.substr(0, 2000)), http_step::wait(100),
              http_step::break_off()};
    // chunked, closed before the last chunk
    return {http_step::write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
                             body.substr(0, 1000))};
  });
  const std::uint16_t closed = testing::free_port();
  const struct {
    std::string url;
    std::uint32_t readable;  // bytes that come before the failure
    // A piece of text looked for anywhere in the exception's message, so the words around it may
    // change; "onnect" fits a capital or a small c.
    const char* reason;
  } cases[] = {
      {server.url("/missing.flv"), 0, "404"},
      {server.url("/loop.flv"), 0, "redirect"},
      {"http://127.0.0.1:" + std::to_string(closed) + "/x.flv", 0, "onnect"},
      {server.url("/reset.flv"), 2000, "reset"},
      {server.url("/cut.flv"), 1000, "outstanding"},
  };
  for (const auto& c : cases) {
    abort_callback_none abort;
    // The failure may surface in open or in a later read, and the one catch takes both. Where
    // nothing is readable, the first read asks for 0 bytes and the 10-byte read is the last chance
    // to raise.
    try {
      service_ptr<http_file> f = http_file::open(c.url.c_str(), abort);
      std::string buffer(c.readable, '\0');
      ASSERT_EQ(f->read(buffer.data(), c.readable, abort), c.readable) << c.url;
      EXPECT_EQ(buffer, body.substr(0, c.readable));
      char more[10];
      f->read(more, sizeof more, abort);
      ADD_FAILURE() << c.url << " read on";
    } catch (const exception_io& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.url << ": " << e.what();
    }
  }
}

TEST(http_file, a_rewind_within_the_kept_head_stays_on_the_connection_one_past_it_connects_again) {
  // The body is 50000 bytes longer than the kept head, so reading it all goes past what a rewind
  // can replay. The first rewind, after 5000 bytes, must join the replayed bytes to those still
  // coming without a gap; the second needs a new connection.
  const std::string body = pattern(http_file::kept_head_bytes + 50000);
  test_http_server server(
      [&](const std::string&) { return body_in_parts(http_head("200 OK"), body, 3, 10); });
  abort_callback_none abort;
  service_ptr<http_file> f = http_file::open(server.url("/x.flv").c_str(), abort);
  std::string first(5000, '\0');
  ASSERT_EQ(f->read(first.data(), 5000, abort), 5000u);
  f->rewind(abort);
  EXPECT_EQ(read_all(*f, abort, 4096), body);
  EXPECT_EQ(f->connections(), 1u);
  f->rewind(abort);
  EXPECT_EQ(f->connections(), 2u);
  EXPECT_EQ(read_all(*f, abort, 4096), body);
  EXPECT_EQ(server.connections(), 2);
}

// A short PCM stream whose script claims a duration, as some servers write a placeholder.
std::string pcm_stream() {
  testing::flv_builder b;
  b.header(1, 4);
  b.script(testing::amf::script(
      testing::amf::ecma({testing::amf::prop("duration", testing::amf::number(3600)),
                          testing::amf::prop("title", testing::amf::string("On air"))})));
  for (std::uint32_t i = 0; i < 10; ++i) {
    // One format byte and 400 zero bytes, which are 200 silent 16-bit mono samples; ten such tags
    // give the 2000 samples the test counts.
    testing::bytes tag(1 + 400, 0);
    tag[0] = 0x3E;  // PCM 44.1 kHz 16-bit mono
    b.audio(i * 4, tag);
  }
  return std::string(b.data().begin(), b.data().end());
}

TEST(http_player, the_input_is_chosen_by_content_type_then_by_the_extension_before_the_query) {
  const std::string stream = pcm_stream();
  // The stream is the same for each path, so only the type and the path can decide. rfind(x, 0) ==
  // 0 asks whether the path starts with x; /live.flv and /page both fall through to text/html.
  test_http_server server([&](const std::string& path) -> std::vector<http_step> {
    const std::string type = path.rfind("/typed", 0) == 0 ? "video/x-flv; charset=binary"
                             : path.rfind("/odd", 0) == 0 ? "application/x-live-flv"
                                                          : "text/html";
    return {http_step::write(http_head("200 OK", "Content-Type: " + type + "\r\n") + stream)};
  });
  player p(OSTRANDEL_MODULE_PATH, playback_decoder_entries());
  abort_callback_none abort;
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {"/typed", true},               // video/x-flv, no extension
      {"/odd/stream", true},          // any type ending in flv
      {"/live.flv?token=a.b", true},  // text/html, but the path's extension is flv
      {"/page?x=y.flv", false},       // neither
  };
  for (const auto& c : cases) {
    // A refused path leaves through the exception of open_decoder, where the catch checks that
    // refusal was expected; an accepted one is played to its end.
    try {
      service_ptr<input_decoder> d = p.open_decoder(server.url(c.path), abort);
      EXPECT_TRUE(c.accepted) << c.path;
      track_record info;
      d->fill_track_info(0, info, abort);
      EXPECT_EQ(info.track_length(), 0) << c.path;  // a stream's duration is no length
      EXPECT_EQ(*info.meta_values("title"), std::vector<std::string>{"On air"});
      EXPECT_FALSE(d->time_seekable());
      d->start_playback(0, 0, abort);
      audio_block block;
      std::uint64_t samples = 0;
      while (d->decode_next(block, abort))
        samples += block.sample_count();
      EXPECT_EQ(samples, 10u * 200) << c.path;
    } catch (const exception_io_unsupported_format&) {
      EXPECT_FALSE(c.accepted) << c.path;
    }
  }
}

}  // namespace
}  // namespace ostrandel
