// An audiodatarate of 0 (VBR files, remuxes) gives way to the average of the audio bytes over
// the length; a real one stays as the metadata says it.
#include <gtest/gtest.h>

#include <cmath>

#include "component/track_information.h"
#include "demux/stream_length.h"
#include "tests/support/flv_builder.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/recording_track_info.h"

namespace ostrandel::testing {
namespace {

// MP3 tags of `payload` bytes 26 ms apart, each after a video tag of `video` bytes, with
// onMetaData giving `rate` as audiodatarate and the tags' length as duration.
bytes interleaved(int tags, std::uint32_t payload, std::uint32_t video, double rate) {
  flv_builder f;
  f.header().script(amf::script(amf::ecma({amf::prop("duration", amf::number(tags * 0.026)),
                                           amf::prop("audiodatarate", amf::number(rate))})));
  for (int i = 0; i < tags; ++i) {
    const auto ts = static_cast<std::uint32_t>(i) * 26;
    f.video(ts, video).mp3(ts, payload);
  }
  return f.trailer().data();
}

std::string bitrate_of(const bytes& file, int* reads = nullptr) {
  host_with_decoder h;
  auto mem = memory_file::make(file);
  opened_input d;
  open_on(d, *mem);
  const int before = mem->reads;
  recording_track_info info;
  abort_callback_none abort;
  fill_track_info(d, d.decoder, d.tags_length, 0, info, abort);
  if (reads) *reads = mem->reads - before;
  // Asked again, the instance counts nothing anew.
  const int again = mem->reads;
  recording_track_info second;
  fill_track_info(d, d.decoder, d.tags_length, 0, second, abort);
  EXPECT_EQ(mem->reads, again);
  EXPECT_EQ(second.tech["bitrate"], info.tech["bitrate"]);
  return info.tech.count("bitrate") ? info.tech.at("bitrate") : "none";
}

TEST(average_bitrate, replaces_an_audiodatarate_of_0_with_the_audio_bytes_over_the_length) {
  // 400 payload bytes every 26 ms: 123.08 kbit/s, counted exactly over the whole file.
  EXPECT_EQ(bitrate_of(interleaved(100, 400, 3000, 0)), "123");
  // Not a number, or below 0, is no rate either.
  EXPECT_EQ(bitrate_of(interleaved(100, 400, 3000, std::nan(""))), "123");
  EXPECT_EQ(bitrate_of(interleaved(100, 400, 3000, -5)), "123");
}

TEST(average_bitrate, past_the_walk_the_stretch_walked_stands_for_the_file) {
  // About 12 MiB: the first 4 MiB are counted and scaled to the file's size.
  const bytes file = interleaved(3000, 400, 4000, 0);
  ASSERT_GT(file.size(), 3 * average_rate_walk_bytes);
  const int kbps = std::stoi(bitrate_of(file));
  EXPECT_NEAR(kbps, 123, 1);
}

// The reads of the length from the tags alone, on a fresh opening of `file`.
int length_reads(const bytes& file) {
  host_with_decoder h;
  auto mem = memory_file::make(file);
  opened_input d;
  open_on(d, *mem);
  const int before = mem->reads;
  abort_callback_none abort;
  length_from_tags(d, abort);
  return mem->reads - before;
}

TEST(average_bitrate, a_real_audiodatarate_is_kept_and_costs_no_read_beyond_the_length) {
  const bytes file = interleaved(100, 400, 3000, 128);
  int reads = -1;
  EXPECT_EQ(bitrate_of(file, &reads), "128");
  EXPECT_EQ(reads, length_reads(file));
}

}  // namespace
}  // namespace ostrandel::testing
