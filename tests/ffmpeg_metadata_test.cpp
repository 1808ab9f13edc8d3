// The onMetaData script of a real file, made by ffmpeg, against what ffprobe reports for it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "demux/script_data.h"
#include "demux/tag_reader.h"
#include "tests/support/demuxer_fixture.h"
#include "tests/support/disk_file.h"
#include "tests/support/recording_track_info.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// ffprobe's "key=value" lines for the entries asked for.
std::map<std::string, std::string> ffprobe_entries(const std::string& path,
                                                   const std::string& options) {
  const std::string out =
      run(ffprobe() + " -v error " + options + " -of default=noprint_wrappers=1 '" + path + "'");
  std::map<std::string, std::string> entries;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (const auto eq = line.find('='); eq != std::string::npos)
      entries[line.substr(0, eq)] = line.substr(eq + 1);
  return entries;
}

std::string truncated(double v) {
  return std::to_string(static_cast<long long>(std::trunc(v)));
}

// "15/1" and the like.
double ratio(const std::string& r) {
  const auto slash = r.find('/');
  return std::stod(r.substr(0, slash)) / std::stod(r.substr(slash + 1));
}

// Keeps the payload of the first non-empty script-data tag, as opening does.
void keep_first_script(flv_demuxer& d, abort_callback& abort) {
  ASSERT_TRUE(testing::place_after_header(d, 0, abort));
  flv_tag h;
  while (d.reader.next(h, abort)) {
    if (h.tag_type != tag_type_script || h.data_size == 0) continue;
    d.script.data.reset(static_cast<std::uint8_t*>(heap::allocate(h.data_size)));
    ASSERT_TRUE(d.script.data);
    ASSERT_TRUE(d.reader.read_exact(d.script.data.get(), h.data_size, abort));
    d.script.end = d.script.data.get() + h.data_size;
    return;
  }
  FAIL() << "no script-data tag";
}

TEST(ffmpeg_metadata, mp3_with_video_onmetadata_matches_ffprobe) {
  const std::string path = make_with_ffmpeg(
      "metadata_mp3_video.flv",
      "-f lavfi -i sine=frequency=440:duration=3 -f lavfi -i testsrc=size=64x48:rate=15:duration=3"
      " -c:v flv1 -c:a libmp3lame -ar 44100 -ac 2 -b:a 128k");

  flv_demuxer d;
  abort_callback_none abort;
  d.reader.attach(disk_file::open(path).get());
  ASSERT_NO_FATAL_FAILURE(keep_first_script(d, abort));

  recording_track_info info;
  parse_script_metadata(d, info);

  // The value after the event name is the whole tag: nothing left over, nothing failed.
  recording_track_info again;
  EXPECT_EQ(parse_script_value(d, d.script.data.get() + 1, true, 0, again), d.script.end);
  EXPECT_EQ(again.calls, info.calls);

  const auto format =
      ffprobe_entries(path, "-show_entries format=duration,size:format_tags=encoder");
  const auto audio = ffprobe_entries(
      path, "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate");
  const auto video = ffprobe_entries(
      path,
      "-select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate,bit_rate");
  ASSERT_EQ(audio.at("codec_name"), "mp3");
  ASSERT_EQ(video.at("codec_name"), "flv1");

  // ffmpeg reads data rates in units of 1024 bit/s and reports them in bit/s.
  const std::string audio_rate = truncated(std::stod(audio.at("bit_rate")) / 1024);
  const std::map<std::string, std::string> expected = {
      {"duration", truncated(std::stod(format.at("duration")))},
      {"filesize", format.at("size")},
      {"encoder", format.at("TAG:encoder")},
      {"width", video.at("width")},
      {"height", video.at("height")},
      {"framerate", truncated(ratio(video.at("r_frame_rate")))},
      {"videodatarate", truncated(std::stod(video.at("bit_rate")) / 1024)},
      {"videocodecid", "2"},  // FLV CodecID of Sorenson H.263, ffprobe's flv1
      {"audiodatarate", audio_rate},
      {"audiosamplerate", audio.at("sample_rate")},
      {"stereo", audio.at("channels") == "2" ? "true" : "false"},
      {"audiocodecid", "2"},  // FLV SoundFormat of MP3
  };
  for (const auto& [key, value] : expected)
    EXPECT_EQ(info.values(key), std::vector<std::string>{value}) << key;

  // ffprobe prints six decimals of the length.
  EXPECT_NEAR(info.length, std::stod(format.at("duration")), 5e-7);
  EXPECT_EQ(format.at("size"), std::to_string(std::filesystem::file_size(path)));
  EXPECT_EQ(info.tech, (std::map<std::string, std::string>{{"bitrate", audio_rate}}));
  // Every field has its one value, and the length was raised before its field was added.
  for (const auto& [key, values] : info.meta)
    EXPECT_EQ(values.size(), 1u) << key;
  ASSERT_GE(info.calls.size(), 2u);
  EXPECT_EQ(info.calls[0].rfind("length ", 0), 0u);
  EXPECT_EQ(info.calls[1], "meta duration=" + expected.at("duration"));
}

}  // namespace
}  // namespace ostrandel::testing
