// Which length a track shows, the metadata's or the tags', and what the tags say of their last
// frame for that choice.
#include "component/track_information.h"

#include <gtest/gtest.h>

#include "demux/stream_length.h"
#include "tests/support/flv_builder.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/recording_track_info.h"

namespace ostrandel::testing {
namespace {

// An MP3 frame at 44.1 kHz; the tags' length where the last frame's tag stands at 4022 ms and
// the tags count `past` seconds after it, that frame lasting `lasts`.
constexpr double frame = 1152 / 44100.0;
constexpr tags_length ending(double past, double lasts = frame) {
  return {4.022 + past, 4.022, lasts};
}

TEST(take_length, metadata_stands_within_a_second_unless_it_left_the_last_frame_out) {
  const tags_length gst_mp3 = ending(frame);
  // Speex: the tags after the first stand 143 samples before their frames of 20 ms.
  const tags_length speex = ending(143 / 16000.0 + 0.02, 0.02);
  const struct {
    const char* what;
    bool metadata_gave;
    double metadata;
    tags_length tags;
    std::uint32_t source;
    bool left_out;
  } cases[] = {
      {"no duration: the tags'", false, 0, gst_mp3, length_source_tags, false},
      {"no length from the tags", true, 4.5, {}, length_source_metadata, false},
      {"neither", false, 0, {}, length_source_none, false},
      {"more than a second apart", true, 9, gst_mp3, length_source_tags, false},
      // ffmpeg's: the last tag's time and what its frame lasts, rounded to the millisecond.
      {"the tags' length", true, 4.048, gst_mp3, length_source_metadata, false},
      // GStreamer's flvmux: the last tag's time, below the next millisecond.
      {"the last tag's time", true, 4.022857, gst_mp3, length_source_tags, true},
      {"the last tag's time to the millisecond", true, 4.022, gst_mp3, length_source_tags, true},
      {"the last tag's time, the tags' lead after it", true, 4.022, speex, length_source_tags,
       true},
      {"a bit under the last tag's time", true, 4.0205, gst_mp3, length_source_metadata, false},
      {"a bit over it", true, 4.0232, gst_mp3, length_source_metadata, false},
      {"the tags longer by half a frame", true, 4.022, ending(frame / 2), length_source_metadata,
       false},
      {"the tags longer by more than two frames", true, 4.022, ending(2 * frame + 0.001),
       length_source_metadata, false},
      // ffmpeg's PCM ends on a tag of 16 samples, stamped a rounded millisecond.
      {"a last frame within the millisecond", true, 4.022, ending(16 / 44100.0, 16 / 44100.0),
       length_source_metadata, false},
      {"a last frame of no known duration", true, 4.022, ending(frame, 0), length_source_metadata,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const taken_length t = take_length(c.metadata_gave, c.metadata, c.tags);
    EXPECT_DOUBLE_EQ(t.seconds, c.source == length_source_tags       ? c.tags.seconds
                                : c.source == length_source_metadata ? c.metadata
                                                                     : 0);
    EXPECT_EQ(t.source, c.source);
    EXPECT_EQ(t.last_frame_left_out, c.left_out);
  }
}

// Ten MP3 tags 26 ms apart, each a frame of 24 ms (MPEG 1 at 48 kHz), with onMetaData giving
// `duration`.
bytes ten_tags(double duration) {
  flv_builder f;
  f.header().script(amf::script(amf::ecma({amf::prop("duration", amf::number(duration))})));
  for (std::uint32_t i = 0; i < 10; ++i)
    f.mp3(i * 26);
  return f.trailer().data();
}

TEST(take_length, track_information_takes_the_tags_where_the_duration_is_the_last_tags_time) {
  const double tags = 0.234 + 0.024;
  const struct {
    const char* what;
    double duration, length;
    std::uint32_t source;
  } cases[] = {
      {"the last tag's time", 0.234, tags, length_source_tags},
      {"the tags' length", tags, tags, length_source_metadata},
      {"2 ms under the last tag's time", 0.232, 0.232, length_source_metadata},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_with_decoder h;
    auto mem = memory_file::make(ten_tags(c.duration));
    opened_input d;
    open_on(d, *mem);
    recording_track_info info;
    abort_callback_none abort;
    fill_track_info(d, d.decoder, d.tags_length, 0, info, abort);
    EXPECT_NEAR(info.length, c.length, 1e-9);
    EXPECT_EQ(d.tags_length.source, c.source);
    // The tags say where their last frame stands and what it lasts.
    EXPECT_NEAR(d.tags_length.tags.seconds, tags, 1e-9);
    EXPECT_NEAR(d.tags_length.tags.last_stamp_s, 0.234, 1e-9);
    EXPECT_NEAR(d.tags_length.tags.last_frame_s, 0.024, 1e-9);
  }
}

}  // namespace
}  // namespace ostrandel::testing
