// Files as live recorders and pipes leave them, made by ffmpeg: no usable duration, cut in the
// middle of a tag, starting late, MP3 at a rate the tag bits cannot say, Speex.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "component/track_information.h"
#include "demux/audio_packet.h"
#include "demux/seek.h"
#include "player/crc32.h"
#include "tests/support/disk_file.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/recording_track_info.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

const std::string tone = "-f lavfi -i sine=frequency=330:duration=6";
const std::string with_video = " -f lavfi -i testsrc=size=64x48:rate=10:duration=6 -c:v flv1";

// Written to a pipe, ffmpeg cannot go back to fill in the duration: it stays 0.
std::string piped(const std::string& name, const std::string& arguments) {
  return make_with_ffmpeg(name, arguments + " -f flv pipe:1 >");
}

struct opened {
  host_with_decoder host;
  service_ptr<disk_file> file;
  opened_input d;
  abort_callback_none abort;

  explicit opened(const std::string& path) : file(disk_file::open(path)) {
    open_input(d, d.decoder, file.get(), path.c_str(), open_reason_decode, abort);
  }
  recording_track_info info() {
    recording_track_info i;
    fill_track_info(d, d.decoder, d.tags_length, 0, i, abort);
    return i;
  }
};

// Seconds of audio ffmpeg decodes from the file, at its own rate.
double decoded_seconds(const std::string& path, std::uint32_t rate) {
  const std::string pcm =
      run(ffmpeg() + " -nostdin -v error -i '" + path + "' -vn -ac 1 -f s16le - ");
  return static_cast<double>(pcm.size() / 2) / rate;
}

struct recorded_case {
  const char* name;
  std::string path;
  std::uint32_t rate;  // "samplerate" the track reports, and ffmpeg's decode rate
  double frame;        // one frame, seconds: the tolerance
};

TEST(ffmpeg_recorder, length_from_the_tags_is_within_a_frame_of_the_decoded_audio) {
  // A recorder that crashed: it wrote "duration" 0 at the start and never came back to it.
  const std::string mp3 = piped("rec_pipe_mp3.flv", tone + with_video + " -c:a libmp3lame");
  const std::string cut = generated_path("rec_cut_mid_tag.flv");
  std::filesystem::copy_file(mp3, cut, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cut, std::filesystem::file_size(mp3) * 6 / 10 + 7);
  const recorded_case cases[] = {
      {"mp3 from a pipe", mp3, 44100, 1152.0 / 44100},
      {"aac from a pipe", piped("rec_pipe_aac.flv", tone + with_video + " -c:a aac"), 44100,
       1024.0 / 44100},
      {"mp3 at 48 kHz from a pipe",
       piped("rec_pipe_mp3_48k.flv", tone + " -c:a libmp3lame -ar 48000"), 48000, 1152.0 / 48000},
      {"speex from a pipe", piped("rec_pipe_speex.flv", tone + " -c:a libspeex -ar 16000"), 16000,
       320.0 / 16000},
      {"pcm from a pipe", piped("rec_pipe_pcm.flv", tone + " -c:a pcm_s16le -ar 22050"), 22050,
       0.001},
      {"recording cut in the middle of a tag", cut, 44100, 1152.0 / 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened o(c.path);
    const recording_track_info info = o.info();
    EXPECT_EQ(info.tech.at("samplerate"), std::to_string(c.rate));
    if (info.tech.at("codec") == "Speex") {
      EXPECT_EQ(info.tech.at("channels"), "1");
    }
    ASSERT_GT(info.length, 0);
    EXPECT_NEAR(info.length, decoded_seconds(c.path, c.rate), c.frame);
  }
}

TEST(ffmpeg_recorder, the_setup_record_carries_the_rate_of_an_mp3_at_48_khz) {
  opened o(piped("rec_pipe_mp3_48k.flv", tone + " -c:a libmp3lame -ar 48000"));
  ASSERT_EQ(o.host.setups.size(), 1u);
  EXPECT_EQ(o.host.setups[0].sample_rate, 48000u);
  EXPECT_EQ(o.host.setups[0].header_rate, 44100u);  // what the tag bits say
}

TEST(ffmpeg_recorder, a_file_with_a_duration_keeps_it) {
  const std::string path = make_with_ffmpeg("rec_mp3.flv", tone + with_video + " -c:a libmp3lame");
  opened o(path);
  const recording_track_info info = o.info();
  ASSERT_FALSE(info.values("duration").empty());
  EXPECT_EQ(info.calls.front().rfind("length ", 0), 0u);
  EXPECT_NEAR(info.length, 6.0, 0.05);
}

// The first payload's CRC-32 after a seek to `seconds` on a fresh opening of `path`.
std::uint32_t first_payload_after_seek(const std::string& path, double seconds) {
  opened o(path);
  seek_demuxer(o.d, seconds, o.abort);
  const std::uint8_t* data;
  std::uint32_t size;
  if (!next_audio_packet(o.d, data, size, o.abort)) return 0;
  return crc32(data, size);
}

TEST(ffmpeg_recorder, a_recording_that_starts_late_seeks_like_the_one_at_zero) {
  const std::string args = tone + with_video + " -c:a libmp3lame";
  const std::string at_zero = make_with_ffmpeg("rec_mp3.flv", args);
  const std::string late = make_with_ffmpeg("rec_late_mp3.flv", args + " -output_ts_offset 3600");
  opened o(late);
  ASSERT_GE(o.d.stream.first_audio_ms, 3599000u);
  for (double seconds : {0.0, 0.3, 1.0, 2.5, 4.04, 5.9, 30.0}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(first_payload_after_seek(late, seconds), first_payload_after_seek(at_zero, seconds));
  }
}

}  // namespace
}  // namespace ostrandel::testing
