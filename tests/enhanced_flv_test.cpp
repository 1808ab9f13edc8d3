// Enhanced FLV files: ExHeader side tracks beside a legacy track, and ExHeader streams alone.
#include <gtest/gtest.h>

#include "component/track_information.h"
#include "demux/audio_packet.h"
#include "demux/ex_audio.h"
#include "demux/seek.h"
#include "demux/tag_reader.h"
#include "tests/support/flv_builder.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/recording_track_info.h"

namespace ostrandel::testing {
namespace {

const bytes opus_head = text("OpusHead") + bytes{1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};

// A one-track multitrack tag of an AAC side track, as ffmpeg 8 and OBS write extra tracks.
bytes side_aac(std::uint8_t packet_type, const bytes& payload, std::uint8_t track = 1) {
  return bytes{0x95, packet_type} + text("mp4a") + bytes{track} + payload;
}

// Legacy AAC track 0, frames numbered 1 to n, with a side track's tag after (or before) each.
bytes legacy_with_side_track(int n, bool side_first) {
  flv_builder f;
  f.header();
  auto legacy = [&](std::uint32_t ts, std::uint8_t type, const bytes& p) { f.aac(ts, type, p); };
  auto side = [&](std::uint32_t ts, std::uint8_t type, const bytes& p) {
    f.audio(ts, side_aac(type, p));
  };
  for (int i = 0; i <= n; ++i) {
    const auto ts = static_cast<std::uint32_t>(i == 0 ? 0 : 23 * (i - 1));
    const std::uint8_t type = i == 0 ? 0 : 1;
    const bytes own = i == 0 ? bytes{0x12, 0x10} : bytes{0x21, static_cast<std::uint8_t>(i)};
    const bytes other =
        i == 0 ? bytes{0x13, 0x90} : bytes{0x21, static_cast<std::uint8_t>(100 + i)};
    if (side_first) side(ts, type, other);
    legacy(ts, type, own);
    if (!side_first) side(ts, type, other);
    f.video(ts, 40);
  }
  return f.trailer().data();
}

std::vector<bytes> payloads(flv_demuxer& d) {
  abort_callback_none abort;
  d.reader.rewind_to_first_tag(abort);
  std::vector<bytes> out;
  const std::uint8_t* data;
  std::uint32_t size;
  while (next_audio_packet(d, data, size, abort))
    out.emplace_back(data, data + size);
  return out;
}

TEST(enhanced_flv, a_side_track_never_reaches_the_decoder) {
  for (bool side_first : {false, true}) {
    SCOPED_TRACE(side_first ? "side track first" : "legacy first");
    host_with_decoder h;
    auto file = memory_file::make(legacy_with_side_track(6, side_first));
    opened_input d;
    open_on(d, *file);
    EXPECT_EQ(d.stream.sound_format, sound_format_aac);
    ASSERT_EQ(h.setups.size(), 1u);
    EXPECT_EQ(h.setups[0].sample_rate, 44100u);  // the legacy configuration, not the side's
    EXPECT_EQ(h.decoder().primed, (bytes{0x21, 1}));
    std::vector<bytes> expected;
    for (int i = 1; i <= 6; ++i)
      expected.push_back({0x21, static_cast<std::uint8_t>(i)});
    EXPECT_EQ(payloads(d), expected);
    // Seeks land on the legacy track's tags, and the index holds nothing else.
    abort_callback_none abort;
    for (int i = 1; i <= 6; ++i) {
      seek_demuxer(d, 23 * (i - 1) / 1000.0, abort);
      const std::uint8_t* data;
      std::uint32_t size;
      ASSERT_TRUE(next_audio_packet(d, data, size, abort));
      EXPECT_EQ(bytes(data, data + size), (bytes{0x21, static_cast<std::uint8_t>(i)})) << i;
    }
  }
}

TEST(enhanced_flv, an_exheader_stream_alone_without_a_decoder_is_named_and_described) {
  flv_builder f;
  f.header()
      .audio(0, bytes{0x90} + text("Opus") + opus_head)
      .audio(0, bytes{0x91} + text("Opus") + bytes{0xFC, 1, 2})
      .audio(20, bytes{0x91} + text("Opus") + bytes{0xFC, 3, 4})
      .trailer();
  host_with_decoder h;
  h.refuse = true;
  auto file = memory_file::make(f.data());
  opened_input d;
  open_on(d, *file);
  EXPECT_EQ(d.stream.sound_format, sound_format_ex_header);
  EXPECT_EQ(h.codec_ids, std::vector<std::string>{"A_OPUS"});  // asked, and none accepted
  EXPECT_FALSE(d.decoder);
  recording_track_info info;
  abort_callback_none abort;
  fill_track_info(d, d.decoder, d.tags_length, 0, info, abort);
  EXPECT_EQ(info.tech, (std::map<std::string, std::string>{
                           {"samplerate", "48000"}, {"channels", "2"}, {"codec", "Opus"}}));
}

// An ExHeader tag, `side` more of them and `videos` video tags, then a legacy MP3 tag.
flv_builder legacy_after_videos(const bytes& ex_tag, int videos, int side = 0) {
  flv_builder f;
  f.header().audio(0, ex_tag);
  for (int i = 0; i < side; ++i)
    f.audio(0, side_aac(1, {0x21, static_cast<std::uint8_t>(i)}));
  for (int i = 0; i < videos; ++i)
    f.video(0, 10);
  return f.mp3(0);
}

TEST(enhanced_flv, what_settles_the_stream) {
  const bytes opus = bytes{0x90} + text("Opus") + opus_head;
  struct {
    const char* what;
    flv_builder file;
    std::int32_t sound_format;
  } cases[] = {
      {"legacy after a side track", flv_builder().header().audio(0, opus).mp3(0), sound_format_mp3},
      {"legacy 64 tags after a side track", legacy_after_videos(opus, 63), sound_format_mp3},
      {"legacy 65 tags after a side track", legacy_after_videos(opus, 64), sound_format_ex_header},
      // Side-track tags themselves do not count: the legacy track 0 may start after many.
      {"legacy after 200 side-track tags", legacy_after_videos(opus, 0, 200), sound_format_mp3},
      {"legacy after 200 side-track tags and 63 others", legacy_after_videos(opus, 63, 200),
       sound_format_mp3},
      {"legacy after 200 side-track tags and 64 others", legacy_after_videos(opus, 64, 200),
       sound_format_ex_header},
      {"legacy over 1 MiB after a side track",
       flv_builder().header().audio(0, opus).video(0, (1 << 20) + 10).mp3(0),
       sound_format_ex_header},
      {"a side track after the legacy one", flv_builder().header().mp3(0).audio(0, opus),
       sound_format_mp3},
      // Passed over, never settling: the legacy tag after it does.
      {"a malformed ExHeader tag", flv_builder().header().audio(0, {0x95, 0x31}).mp3(0),
       sound_format_mp3},
  };
  for (auto& c : cases) {
    host_with_decoder h;
    auto file = memory_file::make(c.file.data());
    opened_input d;
    ASSERT_NO_THROW(open_on(d, *file)) << c.what;
    EXPECT_EQ(d.stream.sound_format, c.sound_format) << c.what;
  }
  // Only malformed ExHeader tags: no audio at all.
  host_with_decoder h;
  auto file = memory_file::make(flv_builder().header().audio(0, {0x93, 'O'}).data());
  opened_input d;
  EXPECT_THROW(open_on(d, *file), exception_io_data);
}

}  // namespace
}  // namespace ostrandel::testing
