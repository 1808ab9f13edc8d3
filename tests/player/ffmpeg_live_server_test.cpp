// The player on a live HTTP-FLV stream from node-media-server, fed by ffmpeg over RTMP, whose
// publisher restarts mid-stream with another title and another rate: playback goes on in the
// new format, each part as ffmpeg decodes the bytes the player was sent, and the new title is
// told at the block where its audio starts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "player/audio_block.h"
#include "player/playback_decoders.h"
#include "player/player.h"
#include "player/track_record.h"
#include "tests/support/media_server.h"
#include "tests/support/reference_tools.h"
#include "tests/support/test_http_server.h"

namespace ostrandel::testing {
namespace {

struct part {
  std::uint32_t rate = 0, channels = 0;
  std::vector<float> samples;
};

struct title_report {
  std::size_t part;
  std::size_t at;  // samples per channel into the part
  std::string title;
  double delta;
};

// The bytes as two FLV files, split at the second AAC sequence header.
std::pair<std::string, std::string> split_at_second_sequence_header(const std::string& flv) {
  std::size_t at = 13, headers = 0;
  while (at + 11 <= flv.size()) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(flv[at + i]); };
    const std::size_t size = std::size_t{b(1)} << 16 | std::size_t{b(2)} << 8 | b(3);
    if (b(0) == 8 && size >= 2 && b(12) == 0 && ++headers == 2)
      return {flv.substr(0, at), flv.substr(0, 13) + flv.substr(at)};
    at += 11 + size + 4;
  }
  return {flv, {}};
}

std::string spill(const std::string& name, const std::string& bytes) {
  const std::string path = generated_path(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(node_media_server, a_republished_stream_plays_on_in_its_new_format_with_its_new_title) {
  const std::string a = make_with_ffmpeg(
      "nms_a.flv", "-f lavfi -i sine=frequency=440:duration=4 -c:a aac -ar 44100 -ac 1");
  const std::string b = make_with_ffmpeg(
      "nms_b.flv", "-f lavfi -i sine=frequency=660:duration=4 -c:a aac -ar 48000 -ac 2");
  const media_server server;
  // The publisher, restarted with another title once its first recording ends.
  restarting_publisher publisher({{a, "Song A"}, {b, "Song B"}}, server.rtmp_url("/live/s"));
  test_http_server relay([&](const std::string& path) {
    return std::vector<http_step>{http_step::pass_on(server.http_port(), path)};
  });

  std::vector<part> parts;
  std::vector<title_report> titles;
  std::string first_title;
  {
    player p(OSTRANDEL_MODULE_PATH, playback_decoder_entries());
    // A stream that stops coming fails the test rather than hanging it.
    struct deadline_abort final : abort_callback {
      std::chrono::steady_clock::time_point end =
          std::chrono::steady_clock::now() + std::chrono::seconds(40);
      bool is_aborting() const noexcept override { return std::chrono::steady_clock::now() > end; }
    } abort;
    // Until the server runs and the publisher is on (before that it answers 404).
    service_ptr<input_decoder> d;
    for (int i = 0; !d && i < 100; ++i) {
      try {
        d = p.open_decoder(relay.url("/live/s.flv"), abort);
      } catch (const exception_io&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    ASSERT_TRUE(d);
    track_record info;
    d->fill_track_info(0, info, abort);
    first_title = info.meta_values("title") ? info.meta_values("title")->front() : "";
    EXPECT_EQ(info.track_length(), 0);
    EXPECT_FALSE(d->time_seekable());
    d->start_playback(0, 0, abort);
    audio_block block;
    // The stream never ends: played until the second part has three seconds.
    while ((parts.size() < 2 || parts.back().samples.size() < 3u * 48000 * 2) &&
           d->decode_next(block, abort)) {
      if (parts.empty() || parts.back().rate != block.block_rate() ||
          parts.back().channels != block.channel_count())
        parts.push_back({block.block_rate(), block.channel_count(), {}});
      part& now = parts.back();
      double delta = -1;
      if (d->running_track_info(info, delta))
        titles.push_back({parts.size() - 1, now.samples.size() / now.channels,
                          info.meta_values("title")->front(), delta});
      now.samples.insert(now.samples.end(), block.samples(),
                         block.samples() + std::size_t{block.sample_count()} * now.channels);
    }
  }

  EXPECT_EQ(first_title, "Song A");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].rate, 44100u);
  EXPECT_EQ(parts[0].channels, 1u);
  EXPECT_EQ(parts[1].rate, 48000u);
  EXPECT_EQ(parts[1].channels, 2u);
  // The new title, once, where the new recording's audio starts.
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].title, "Song B");
  EXPECT_EQ(titles[0].part, 1u);
  EXPECT_EQ(titles[0].at, 0u);
  EXPECT_EQ(titles[0].delta, 0);

  const auto [first, second] = split_at_second_sequence_header(relay.relayed());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(parts[0].samples, ffmpeg_float_decode(spill("nms_sent_a.flv", first)));
  const std::vector<float> rest = ffmpeg_float_decode(spill("nms_sent_b.flv", second));
  ASSERT_LE(parts[1].samples.size(), rest.size());
  EXPECT_TRUE(std::equal(parts[1].samples.begin(), parts[1].samples.end(), rest.begin()));
}

}  // namespace
}  // namespace ostrandel::testing
