// ffmpeg-made files through the loaded module: what an info reader reports, and every payload
// a decoder instance hands to the packet decoder, against ffprobe.
#include <gtest/gtest.h>

#include "player/crc32.h"
#include "tests/module/module_fixture.h"
#include "tests/support/disk_file.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// The expected values are text because the info reader reports its technical fields as strings, so
// 22050 is compared as "22050".
struct made {
  const char* name;
  const char* arguments;
  const char* codec;
  const char* samplerate;
  const char* channels;
};

// Each row makes two seconds of a 500 Hz tone. The MP3 row adds a video stream, so its audio has
// to be picked out from among video tags.
const made files[] = {
    {"module_mp3.flv",
     "-f lavfi -i sine=frequency=500:duration=2 -f lavfi -i testsrc=size=64x48:rate=10:duration=2"
     " -c:v flv1 -c:a libmp3lame -ar 22050 -ac 1",
     "MP3", "22050", "1"},
    {"module_aac.flv", "-f lavfi -i sine=frequency=500:duration=2 -c:a aac -ar 44100 -ac 2", "AAC",
     "44100", "2"},
    {"module_pcm.flv", "-f lavfi -i sine=frequency=500:duration=2 -c:a pcm_s16le -ar 44100 -ac 2",
     "PCM", "44100", "2"},
};

TEST(ffmpeg_module, info_and_payloads_match_ffprobe) {
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = make_with_ffmpeg(f.name, f.arguments);
    module_fixture m;
    auto disk = disk_file::open(path);

    service_ptr<input_info_reader> reader;
    m.module.entry().open_info_reader(reader, disk.get(), path.c_str(), m.abort);
    recording_track_info info;
    reader->fill_track_info(0, info, m.abort);
    EXPECT_EQ(info.tech["codec"], f.codec);
    EXPECT_EQ(info.tech["samplerate"], f.samplerate);
    EXPECT_EQ(info.tech["channels"], f.channels);
    const double ffprobe_length = std::stod(
        run(ffprobe() + " -v error -show_entries format=duration -of csv=p=0 '" + path + "'"));
    EXPECT_NEAR(info.length, ffprobe_length, 0.05);

    service_ptr<input_decoder> dec;
    m.module.entry().open_decoder(dec, disk.get(), path.c_str(), m.abort);
    dec->start_playback(0, 0, m.abort);
    test_sample_block block;
    // The comparison must begin with the first payload of playback, so anything recorded while
    // opening is dropped.
    m.decoder().decoded.clear();
    // One scripted output is used up per decoded payload, so the list must outlast the file: two
    // seconds at 44100 Hz in 1024-sample frames need only about 87. The same output serves every
    // codec, as only the payloads going in are compared, not the samples coming out.
    m.decoder().outputs.assign(100000, scripted_output{1024, 44100});
    while (dec->decode_next(block, m.abort)) {
    }
    const auto reference = ffprobe_audio_packets(path);
    // This has to stop the test on a mismatch, because the loop below indexes the decoded list by
    // the reference's length.
    ASSERT_EQ(m.decoder().decoded.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const bytes& p = m.decoder().decoded[i];
      EXPECT_EQ(p.size(), reference[i].size) << i;
      EXPECT_EQ(crc32(p.data(), p.size()), reference[i].crc) << i;
    }
  }
}

}  // namespace
}  // namespace ostrandel::testing
