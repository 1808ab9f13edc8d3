// The stand-in player with the real module and decoders on files ffmpeg makes: when the format
// changes between two joined recordings, playback goes on in the new one; the running bitrate
// is reported for the codecs beyond PCM, MP3 and AAC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "player/audio_block.h"
#include "player/playback_decoders.h"
#include "player/player.h"
#include "player/track_record.h"
#include "tests/support/flv_builder.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// A player loads the module from OSTRANDEL_MODULE_PATH, opens an FLV file, and the tests read
// blocks with decode_next until it returns false; start_playback comes before the first read. One
// test joins two files of different formats and expects two stretches of output, each equal to
// ffmpeg's decode of its own file. The other compares what running_bitrate reports with the
// average worked out from the payload sizes. Opus takes a detour through opus_flv, which writes
// the FLV tags itself.
abort_callback_none no_abort;

const std::string mono = "-f lavfi -i sine=frequency=440:duration=2";
const std::string stereo =
    "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i sine=frequency=660:duration=2"
    " -filter_complex [0:a][1:a]amerge=inputs=2[a] -map [a]";

bool have_extra_decoders() {
  // Decided by the number of entries alone, so the threshold must follow if the basic set of
  // decoders grows.
  return playback_decoder_entries().size() > 3;
}

// A stretch of output in one format.
struct part {
  std::uint32_t rate = 0, channels = 0;
  std::vector<float> samples;
};

std::vector<part> play(const std::string& path) {
  // Declared before the decoder, so it is destroyed after it: the decoder is let go while the
  // player still exists.
  player p(OSTRANDEL_MODULE_PATH, playback_decoder_entries());
  service_ptr<input_decoder> d = p.open_decoder(path, no_abort);
  d->start_playback(0, 0, no_abort);
  std::vector<part> parts;
  audio_block block;
  while (d->decode_next(block, no_abort)) {
    // Only the latest part is compared, so output that switched back to an earlier format would
    // open a third part and fail the count in the test.
    if (parts.empty() || parts.back().rate != block.block_rate() ||
        parts.back().channels != block.channel_count())
      parts.push_back({block.block_rate(), block.channel_count(), {}});
    parts.back().samples.insert(parts.back().samples.end(), block.samples(),
                                block.samples() + block.sample_count() * block.channel_count());
  }
  return parts;
}

struct recording {
  const char* name;
  std::string arguments;
  // What the decoded blocks must show; the encoder's settings are in arguments.
  std::uint32_t rate, channels;
};

TEST(module_playback, playback_goes_on_in_each_new_format) {
  if (!have_extra_decoders()) GTEST_SKIP() << "built without libavcodec, or switched off";
  // Every pair changes the rate. The Nellymoser pair keeps one channel throughout, the others go
  // from stereo to mono, and the last one changes the codec as well.
  const struct {
    recording first, second;
  } cases[] = {
      {{"pcm_44k", stereo + " -c:a pcm_s16le -ar 44100", 44100, 2},
       {"pcm_22k", mono + " -c:a pcm_s16le -ar 22050", 22050, 1}},
      {{"aac_lc_44k", stereo + " -c:a aac -ar 44100", 44100, 2},
       {"aac_main_22k", mono + " -c:a aac -profile:a aac_main -ar 22050", 22050, 1}},
      {{"nellymoser_22k", mono + " -c:a nellymoser -ar 22050", 22050, 1},
       {"nellymoser_8k", mono + " -c:a nellymoser -ar 8000", 8000, 1}},
      {{"adpcm_44k", stereo + " -c:a adpcm_swf -ar 44100", 44100, 2},
       {"speex", mono + " -c:a libspeex -ar 16000", 16000, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first.name) + " then " + c.second.name);
    const std::string a = testing::make_with_ffmpeg(std::string("change_") + c.first.name + ".flv",
                                                    c.first.arguments);
    const std::string b = testing::make_with_ffmpeg(std::string("change_") + c.second.name + ".flv",
                                                    c.second.arguments);
    // The process id keeps runs going on at the same time from writing to each other's joined
    // file.
    const std::string joined =
        testing::generated_path(std::string("change_") + c.first.name + "_" + c.second.name +
                                std::to_string(getpid()) + ".flv");
    // Plain concatenation leaves the second file's FLV header in the middle of the stream,
    // followed by tags whose timestamps start over.
    testing::run("cat '" + a + "' '" + b + "' > '" + joined + "'");
    const std::vector<part> parts = play(joined);
    // Removed before the checks, since a failing ASSERT leaves the test at once.
    std::remove(joined.c_str());
    // Also guards the indexing of parts[0] and parts[1] below.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].rate, c.first.rate);
    EXPECT_EQ(parts[0].channels, c.first.channels);
    // Written as a plain comparison so that a mismatch does not print the sample vectors.
    EXPECT_TRUE(parts[0].samples == testing::ffmpeg_float_decode(a));
    EXPECT_EQ(parts[1].rate, c.second.rate);
    EXPECT_EQ(parts[1].channels, c.second.channels);
    EXPECT_TRUE(parts[1].samples == testing::ffmpeg_float_decode(b));
  }
}

const std::string opus_source = stereo + " -c:a libopus";

// An Opus stream from ffmpeg's own packets in ExHeader tags.
std::string opus_flv() {
  const std::string nut = testing::make_with_ffmpeg("bitrate_opus.nut", opus_source);
  const auto packets = testing::ffprobe_audio_payloads(nut);
  const auto times = testing::ffprobe_audio_pts_ms(nut);
  testing::flv_builder f;
  // The low four bits of the first byte give the packet type: 0 is the sequence start, which
  // carries the OpusHead and must precede the frames, and 1 below marks coded frames.
  f.header().audio(
      0, testing::bytes{0x90} + testing::text("Opus") + testing::ffprobe_audio_extradata(nut));
  // Packets and times are paired by index, so both lists must come from the same file in the same
  // order.
  for (std::size_t i = 0; i < packets.size(); ++i)
    f.audio(static_cast<std::uint32_t>(times[i]),
            testing::bytes{0x91} + testing::text("Opus") + packets[i]);
  const std::string path =
      testing::generated_path("bitrate_opus." + std::to_string(getpid()) + ".flv");
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before its path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data().data()),
             static_cast<std::streamsize>(f.data().size()));
  return path;
}

TEST(module_playback, the_running_bitrate_is_reported_for_each_codec) {
  if (!have_extra_decoders()) GTEST_SKIP() << "built without libavcodec, or switched off";
  const struct {
    const char* name;
    std::string arguments;  // empty: the Opus file
  } cases[] = {
      {"adpcm", stereo + " -c:a adpcm_swf -ar 22050"},
      {"nellymoser", mono + " -c:a nellymoser -ar 22050"},
      {"alaw", mono + " -c:a pcm_alaw -ar 8000"},
      {"speex", mono + " -c:a libspeex -ar 16000"},
      {"opus", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.arguments.empty()
            ? opus_flv()
            : testing::make_with_ffmpeg(std::string("bitrate_") + c.name + ".flv", c.arguments);
    // What the payloads come to over the stream's length, in kb/s.
    const std::string source =
        c.arguments.empty() ? testing::make_with_ffmpeg("bitrate_opus.nut", opus_source) : path;
    // For A-law, two seconds at 8000 bytes a second are 16000 bytes: times 8, over 2 seconds, over
    // 1000 gives 64 kb/s. Container overhead is not counted.
    double bytes = 0;
    for (const auto& p : testing::ffprobe_audio_payloads(source))
      bytes += static_cast<double>(p.size());
    const double expected = bytes * 8 / 2.0 / 1000;
    player p(OSTRANDEL_MODULE_PATH, playback_decoder_entries());
    service_ptr<input_decoder> d = p.open_decoder(path, no_abort);
    d->start_playback(0, 0, no_abort);
    audio_block block;
    std::vector<double> reported;
    while (d->decode_next(block, no_abort)) {
      track_record info;
      double delta = 0;
      // Asked after every block, but a value counts only when the call returns true; the field is
      // read from a fresh record each time.
      if (d->running_bitrate(info, delta))
        reported.push_back(std::atof(info.tech_field("bitrate_dynamic")));
    }
    // Only the Opus file has a process id in its name and is removed here; the others come from
    // make_with_ffmpeg.
    if (c.arguments.empty()) std::remove(path.c_str());
    ASSERT_GE(reported.size(), 2u);  // every half second of two
    // Each report covers only a stretch of the stream, so it may stray from the average by a
    // quarter: 48 to 80 for an expected 64.
    for (double kbps : reported)
      EXPECT_NEAR(kbps, expected, expected * 0.25) << expected;
  }
}

}  // namespace
}  // namespace ostrandel::testing
