// Files made by ffmpeg open with the codec, rate and channels the opening derives, and the
// AAC configuration agrees with what ffprobe reports for the same file.
#include <gtest/gtest.h>

#include "demux/open_stream.h"
#include "tests/support/disk_file.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Has ffmpeg encode a one-second tone for each row of a table, opens the file for decoding and
// compares the stream's fields, the codec id asked of the host and the setup record with the row.
// A row flows through make, which builds the file, then open_input, whose results land in the
// opened input and in the host that records them. AAC rows are also checked against ffprobe
// through probe.
struct made_file {
  const char* name;
  const char* encode;  // ffmpeg arguments after the input
  bool with_video;
  // Expected in the opened stream. Every AAC row has 44100 and 2 here, even aac_main.flv, which is
  // encoded at 22050 Hz mono.
  std::int32_t sound_format, sample_rate, channels, bits;
  const char* codec_id;
  // Expected in the setup record, which can differ from the stream's fields: aac_main.flv has
  // 22050 and 1 here against 44100 and 2 above.
  std::uint32_t setup_rate, setup_channels;
  // Null skips the ffprobe comparison.
  const char* ffprobe_profile;  // for AAC
};

const made_file made_files[] = {
    {"mp3.flv", "-c:a libmp3lame -ar 44100 -ac 2", true, 2, 44100, 2, 16, "ostrandel:mp3", 44100, 2,
     nullptr},
    {"aac_lc.flv", "-c:a aac -profile:a aac_low -ar 44100 -ac 2", true, 10, 44100, 2, 16,
     "ostrandel:aac-lc", 44100, 2, "LC"},
    {"aac_main.flv", "-c:a aac -profile:a aac_main -ar 22050 -ac 1", false, 10, 44100, 2, 16,
     "ostrandel:aac-main", 22050, 1, "Main"},
    {"aac_ltp.flv", "-strict -2 -c:a aac -profile:a aac_ltp -ar 48000 -ac 2", false, 10, 44100, 2,
     16, "ostrandel:aac-ltp", 48000, 2, "LTP"},
    {"pcm16.flv", "-c:a pcm_s16le -ar 44100 -ac 2", true, 3, 44100, 2, 16, "ostrandel:pcm", 44100,
     2, nullptr},
    {"pcm8.flv", "-c:a pcm_u8 -ar 11025 -ac 1", false, 3, 11025, 1, 8, "ostrandel:pcm", 11025, 1,
     nullptr},
    {"nellymoser.flv", "-c:a nellymoser -ar 22050 -ac 1", false, 6, 22050, 1, 16,
     "ostrandel:nellymoser", 22050, 1, nullptr},
    {"nellymoser_8k.flv", "-c:a nellymoser -ar 8000 -ac 1", false, 6, 8000, 1, 16,
     "ostrandel:nellymoser", 8000, 1, nullptr},
    {"speex.flv", "-c:a libspeex -ar 16000 -ac 1", false, 11, 16000, 1, 16, "ostrandel:speex",
     16000, 1, nullptr},
    {"adpcm.flv", "-c:a adpcm_swf -ar 22050 -ac 2", false, 1, 22050, 2, 16, "ostrandel:adpcm",
     22050, 2, nullptr},
    // ffmpeg writes G.711 with the rate bits of 5.5 kHz; it is 8 kHz.
    {"alaw.flv", "-c:a pcm_alaw -ar 8000 -ac 1", false, 7, 8000, 1, 16, "ostrandel:alaw", 8000, 1,
     nullptr},
    {"mulaw.flv", "-c:a pcm_mulaw -ar 8000 -ac 1", false, 8, 8000, 1, 16, "ostrandel:mulaw", 8000,
     1, nullptr},
};

// The encode arguments go after the last input, because ffmpeg applies options to the next file
// named, here the output.
std::string make(const made_file& m) {
  std::string args = "-f lavfi -i sine=frequency=330:duration=1";
  if (m.with_video) args += " -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v flv1";
  return make_with_ffmpeg(m.name, args + " " + m.encode);
}

std::string probe(const std::string& path, const char* entries) {
  std::string out =
      run(ffprobe() + " -v error -select_streams a:0 -show_entries stream=" + entries +
          " -of default=nw=1:nk=1 '" + path + "'");
  // The output ends in a newline, which would make "44100\n" differ from the std::to_string text
  // it is compared with.
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

TEST(ffmpeg_open, made_files_open_as_derived) {
  for (const auto& m : made_files) {
    SCOPED_TRACE(m.name);
    const std::string path = make(m);
    // Declared before d, so it is destroyed after it.
    host_with_decoder h;
    opened_input d;
    abort_callback_none abort;
    service_ptr<file> f(disk_file::open(path).get());
    ASSERT_NO_THROW(open_input(d, d.decoder, f.get(), path.c_str(), open_reason_decode, abort));
    EXPECT_EQ(d.stream.sound_format, m.sound_format);
    EXPECT_EQ(d.stream.sample_rate, m.sample_rate);
    EXPECT_EQ(d.stream.channels, m.channels);
    EXPECT_EQ(d.stream.bits_per_sample, m.bits);
    // Exactly one codec id may be asked for; stopping here also keeps the [0] below in range.
    ASSERT_EQ(h.codec_ids.size(), 1u);
    EXPECT_EQ(h.codec_ids[0], m.codec_id);
    EXPECT_EQ(h.setups[0].sample_rate, m.setup_rate);
    EXPECT_EQ(h.setups[0].channels, m.setup_channels);
    if (m.ffprobe_profile) {
      // ffprobe reads the same AudioSpecificConfig.
      EXPECT_EQ(probe(path, "sample_rate"), std::to_string(h.setups[0].sample_rate));
      EXPECT_EQ(probe(path, "channels"), std::to_string(h.setups[0].channels));
      EXPECT_EQ(probe(path, "profile"), m.ffprobe_profile);
      EXPECT_FALSE(h.decoder().primed.empty());
    }
  }
}

}  // namespace
}  // namespace ostrandel::testing
