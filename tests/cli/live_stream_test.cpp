// Live HTTP-FLV end to end: the command against ffmpeg serving a stream at its real rate, and
// against a server of the test's own that stalls, sends garbage, fails or breaks off. The
// oracle is ffmpeg's decode of the very bytes the command was sent, kept as they went by.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/cli/command_runner.h"
#include "tests/cli/reference.h"
#include "tests/support/media_server.h"
#include "tests/support/test_http_server.h"

namespace ostrandel::testing {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string spill(const std::string& name, const std::string& bytes) {
  const std::string path = generated_path(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct source {
  std::string name;
  std::string arguments;
};

// Three seconds with a title, as a publisher sends them.
std::string make_source(const source& s) {
  return make_with_ffmpeg("live_" + s.name + ".flv",
                          "-f lavfi -i sine=frequency=440:duration=3 " + s.arguments +
                              " -metadata title='Song of " + s.name + "'");
}

// ffmpeg serving `file` at its real rate on a free port, once, in the background.
std::uint16_t serve_with_ffmpeg(const std::string& file) {
  const std::uint16_t port = free_port();
  run("(timeout 60 " + ffmpeg() + " -nostdin -v error -re -i '" + file +
      "' -c copy -f flv -listen 1 http://127.0.0.1:" + std::to_string(port) +
      "/x.flv >/dev/null 2>&1 &)");
  return port;
}

// The offsets where the file's tag records end, the header's first PreviousTagSize included.
std::vector<std::size_t> record_ends(const std::string& flv) {
  std::vector<std::size_t> ends;
  std::size_t at = 9 + 4;
  while (at + 11 <= flv.size()) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(flv[at + i]); };
    const std::size_t size = std::size_t{b(1)} << 16 | std::size_t{b(2)} << 8 | b(3);
    at += 11 + size + 4;
    if (at > flv.size()) break;
    ends.push_back(at);
  }
  return ends;
}

std::vector<float> floats_of(const std::string& bytes, std::size_t from) {
  std::vector<float> out((bytes.size() - from) / 4);
  std::memcpy(out.data(), bytes.data() + from, out.size() * 4);
  return out;
}

class live_stream : public ::testing::TestWithParam<source> {};

TEST_P(live_stream, decodes_what_ffmpeg_serves_as_ffmpeg_decodes_the_bytes_sent) {
  const std::string file = make_source(GetParam());
  for (const bool to_stdout : {false, true}) {
    const std::uint16_t upstream = serve_with_ffmpeg(file);
    test_http_server relay([&](const std::string& path) {
      return std::vector<http_step>{http_step::pass_on(upstream, path)};
    });
    const std::string wav = generated_path("live_" + GetParam().name + ".wav");
    command_result r;
    if (to_stdout) {
      // Through a pipe, as to a player.
      const std::string err = wav + ".err";
      r.out = run("'" OSTRANDEL_COMMAND "' --module '" OSTRANDEL_MODULE_PATH "' decode " +
                  relay.url("/x.flv") + " -o - 2>'" + err + "' | cat");
      r.status = 0;
      r.err = slurp(err);
    } else {
      r = run_with_module({"decode", relay.url("/x.flv"), "-o", wav});
    }
    ASSERT_EQ(r.status, 0) << r.err;
    // The title the stream starts with, at the start.
    EXPECT_NE(r.err.find("at 0.000 s: Song of " + GetParam().name + "\n"), std::string::npos)
        << r.err;
    const std::vector<float> expected =
        ffmpeg_f32(spill("live_" + GetParam().name + "_sent.flv", relay.relayed()));
    ASSERT_GT(expected.size(), 44100u * 2);
    if (!to_stdout) {
      EXPECT_EQ(read_wav(wav).samples, expected);
      continue;
    }
    // A WAV on a pipe: float, its sizes unknown, the samples right after the header.
    ASSERT_GT(r.out.size(), 46u);
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    EXPECT_EQ(r.out.substr(20, 2), std::string("\x03\x00", 2));  // IEEE float
    EXPECT_EQ(r.out.substr(38, 4), "data");
    EXPECT_EQ(r.out.substr(42, 4), std::string(4, '\xFF'));
    EXPECT_EQ(floats_of(r.out, 46), expected);
  }
}

TEST_P(live_stream, info_stops_once_the_stream_is_settled) {
  const std::string file = make_source(GetParam());
  const std::uint16_t upstream = serve_with_ffmpeg(file);
  test_http_server relay([&](const std::string& path) {
    return std::vector<http_step>{http_step::pass_on(upstream, path)};
  });
  const command_result r = run_with_module({"info", relay.url("/x.flv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  length: 0 s\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    title = Song of " + GetParam().name + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("  size: unknown\n"), std::string::npos);
  // It read the opening of the stream, not the stream.
  EXPECT_LT(relay.relayed().size(), slurp(file).size() / 2);
}

INSTANTIATE_TEST_SUITE_P(codecs, live_stream,
                         ::testing::Values(source{"aac", "-c:a aac -b:a 96k -ar 44100"},
                                           source{"mp3", "-c:a libmp3lame -b:a 128k -ar 44100"}),
                         [](const auto& info) { return info.param.name; });

// A file's bytes served at once, in two parts with a pause between.
std::vector<http_step> with_stall(const std::string& bytes, int ms) {
  const std::size_t half = bytes.size() / 2;
  return {http_step::write(http_head("200 OK", "Content-Type: video/x-flv\r\n") +
                           bytes.substr(0, half)),
          http_step::wait(ms), http_step::write(bytes.substr(half))};
}

TEST(live_stream_stall, playback_goes_on_after_the_server_pauses_on_the_same_connection) {
  const std::string bytes = slurp(make_source({"aac", "-c:a aac -b:a 96k -ar 44100"}));
  // The release build waits out a 30-second stall; the others a shorter one.
  test_http_server server(
      [&](const std::string&) { return with_stall(bytes, OSTRANDEL_STALL_MS); });
  const std::string wav = generated_path("live_stall.wav");
  const command_result r = run_watched({"decode", server.url("/live"), "-o", wav},
                                       {-1, OSTRANDEL_STALL_MS / 1000.0 + 30});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(read_wav(wav).samples, ffmpeg_f32(spill("live_stall_sent.flv", bytes)));
}

TEST(live_stream_stall, a_stop_during_a_stall_ends_the_recording_with_what_came) {
  const std::string bytes = slurp(make_source({"aac", "-c:a aac -b:a 96k -ar 44100"}));
  test_http_server server([&](const std::string&) { return with_stall(bytes, 60000); });
  const std::string wav = generated_path("live_stopped.wav");
  const auto started = std::chrono::steady_clock::now();
  const command_result r = run_watched({"decode", server.url("/live"), "-o", wav}, {1.5, 20});
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Stopped by the user: a finished file, status 0.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, 5.0);
  const std::vector<float> got = read_wav(wav).samples;
  const std::vector<float> whole = ffmpeg_f32(spill("live_stopped_sent.flv", bytes));
  ASSERT_GT(got.size(), 0u);
  ASSERT_LT(got.size(), whole.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
}

TEST(live_stream_bad, servers_that_fail_give_a_clear_error_and_nothing_past_the_last_good_block) {
  const std::string bytes = slurp(make_source({"aac", "-c:a aac -b:a 96k -ar 44100"}));
  const std::vector<std::size_t> ends = record_ends(bytes);
  ASSERT_GT(ends.size(), 60u);
  // Broken off in the middle of a tag: what comes before its record is what plays.
  const std::size_t good = ends[50], cut = (ends[50] + ends[51]) / 2;
  std::string garbage(20000, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<char>(i * 131 + 7);
  test_http_server server([&](const std::string& path) -> std::vector<http_step> {
    if (path == "/garbage.flv")
      return {http_step::write(http_head("200 OK", "Content-Type: video/x-flv\r\n") + garbage)};
    if (path == "/missing.flv") return {http_step::write(http_head("404 Not Found") + "no")};
    if (path == "/loop.flv")
      return {http_step::write(http_head("302 Found", "Location: /loop.flv\r\n"))};
    return {http_step::write(http_head("200 OK") + bytes.substr(0, cut)), http_step::wait(300),
            http_step::break_off()};
  });
  const struct {
    std::string path;
    std::string message;
    bool some_audio;
  } cases[] = {
      {"/garbage.flv", "Unsupported format or corrupted file", false},
      {"/missing.flv", "404", false},
      {"/loop.flv", "redirects", false},
      {"/reset.flv", "Connection reset by peer", true},
  };
  for (const auto& c : cases) {
    const std::string wav = generated_path("live_bad.wav");
    std::remove(wav.c_str());
    const command_result r = run_watched({"decode", server.url(c.path), "-o", wav}, {-1, 20});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_NE(r.err.find("ostrandel: " + server.url(c.path) + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.path << ": " << r.err;
    if (!c.some_audio) continue;
    EXPECT_EQ(read_wav(wav).samples, ffmpeg_f32(spill("live_bad_good.flv", bytes.substr(0, good))));
  }
}

// The offset of the second AAC sequence header's record: where a restarted publisher's
// recording starts.
std::size_t second_sequence_header(const std::string& flv) {
  std::size_t at = 13, headers = 0;
  while (at + 13 <= flv.size()) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(flv[at + i]); };
    const std::size_t size = std::size_t{b(1)} << 16 | std::size_t{b(2)} << 8 | b(3);
    if (b(0) == 8 && size >= 2 && b(12) == 0 && ++headers == 2) return at;
    at += 11 + size + 4;
  }
  return std::string::npos;
}

TEST(live_stream_restart, titles_come_in_the_order_published_each_where_its_audio_starts) {
  const std::string a = make_with_ffmpeg(
      "nms_cli_a.flv", "-f lavfi -i sine=frequency=440:duration=4 -c:a aac -ar 44100 -ac 1");
  const std::string b = make_with_ffmpeg(
      "nms_cli_b.flv", "-f lavfi -i sine=frequency=660:duration=4 -c:a aac -ar 48000 -ac 2");
  const media_server server;
  restarting_publisher publisher({{a, "Song A"}, {b, "Song B"}}, server.rtmp_url("/live/s"));
  test_http_server relay([&](const std::string& path) {
    return std::vector<http_step>{http_step::pass_on(server.http_port(), path)};
  });
  const std::string wav = generated_path("live_restart.wav");
  command_result r;
  // Until the server runs and the publisher is on (before that it answers 404).
  for (int i = 0; i < 100 && r.status != 0; ++i) {
    r = run_watched({"decode", relay.url("/live/s.flv"), "-o", wav, "--length", "6"}, {-1, 40});
    if (r.status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sent = relay.relayed();
  const std::size_t restart = second_sequence_header(sent);
  ASSERT_NE(restart, std::string::npos);
  const std::vector<float> first = ffmpeg_f32(spill("live_restart_a.flv", sent.substr(0, restart)));
  // The second recording is converted to the first's format, after the first whole.
  const std::vector<float> got = read_wav(wav).samples;
  ASSERT_GT(got.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
  std::vector<std::string> titles;
  for (const auto& line : lines_of(r.err))
    if (line.rfind("at ", 0) == 0) titles.push_back(line);
  char second[64];
  std::snprintf(second, sizeof second, "at %.3f s: Song B", first.size() / 44100.0);
  EXPECT_EQ(titles, (std::vector<std::string>{"at 0.000 s: Song A", second})) << r.err;
}

}  // namespace
}  // namespace ostrandel::testing
