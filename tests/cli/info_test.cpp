// `ostrandel info` against what ffprobe reports, and the shape of its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/cli/reference.h"
#include "tests/support/flv_builder.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

using json = nlohmann::json;

// The exit status is only expected, not asserted, so the output is still parsed when it differs,
// and the failure shows the command's own stderr. Output that is not JSON makes json::parse throw,
// which fails the test. The result is an array with one element a path.
json info_json(const std::vector<std::string>& paths, int expected_status = 0) {
  std::vector<std::string> args = {"info", "--json"};
  args.insert(args.end(), paths.begin(), paths.end());
  const command_result r = run_with_module(args);
  EXPECT_EQ(r.status, expected_status) << r.err;
  return json::parse(r.out);
}

// PCM is not mapped: ffprobe's name for it varies with the sample format, so the caller checks a
// prefix instead. A name not listed gives an empty string, which fails the caller's comparison
// with ffprobe's codec.
std::string ffprobe_codec_of(const std::string& ours) {
  if (ours == "MP3") return "mp3";
  if (ours == "AAC") return "aac";
  if (ours == "Nellymoser") return "nellymoser";
  if (ours == "Speex") return "speex";
  if (ours == "ADPCM") return "adpcm_swf";
  return "";
}

// A copy of a generated file with some bytes replaced where `find` first occurs.
std::string patched_copy(const std::string& path, const std::string& name, const std::string& find,
                         const std::string& replacement) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find(find);
  // Going on with an unpatched copy would test the original bytes, so a missing pattern stops the
  // test.
  if (at == std::string::npos) throw std::runtime_error(find + " not in " + path);
  // As many bytes are overwritten as the replacement has, not as `find` has, so the file keeps its
  // length and its tag sizes stay right. A replacement longer than `find` also covers the bytes
  // after the match: 9 bytes found and 17 given overwrite the 8 that follow.
  bytes.replace(at, replacement.size(), replacement);
  const std::string out = generated_path(name);
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the path is returned.
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

class info_media : public ::testing::TestWithParam<media> {};

TEST_P(info_media, reports_length_rate_channels_and_codec_as_ffprobe_does) {
  const media& m = GetParam();
  const std::string path = make_media(m);
  const probed_stream probe = ffprobe_stream(path);
  const json all = info_json({path});
  ASSERT_EQ(all.size(), 1u);
  const json& j = all[0];
  EXPECT_EQ(j["path"], path);
  // Stops here on an error entry: indexing a const json by a key it lacks is undefined, and the
  // lines below read fields that such an entry may not have.
  ASSERT_FALSE(j.contains("error")) << j["error"];
  EXPECT_NEAR(j["length"].get<double>(), probe.duration, 1e-5);
  const json& tech = j["tech"];
  EXPECT_EQ(tech["channels"], std::to_string(probe.channels));
  if (m.codec.empty()) {  // G.711 has no name here
    EXPECT_FALSE(tech.contains("codec"));
    EXPECT_TRUE(probe.codec_name == "pcm_alaw" || probe.codec_name == "pcm_mulaw")
        << probe.codec_name;
  } else {
    EXPECT_EQ(tech["codec"], m.codec);
  }
  if (m.pcm) {
    // rfind from position 0 matches only at the start, so this is a prefix test: pcm_u8 and
    // pcm_s16le both pass.
    EXPECT_EQ(probe.codec_name.rfind("pcm_", 0), 0u) << probe.codec_name;
  } else if (!m.codec.empty()) {
    EXPECT_EQ(ffprobe_codec_of(m.codec), probe.codec_name);
  }
  // Speex in FLV is 16 kHz whatever the tag header says; ffmpeg writes the header's 11 kHz
  // code, and reads it back as ffprobe's rate.
  const std::uint32_t rate = m.codec == "Speex" ? 16000 : probe.sample_rate;
  EXPECT_EQ(tech["samplerate"], std::to_string(rate));
  EXPECT_EQ(j["size"], std::filesystem::file_size(path));
  EXPECT_TRUE(j["modified"].is_string());
  // Each metadata key holds an array of values. Only the start of the encoder's name is compared,
  // as ffmpeg's library version follows it.
  EXPECT_EQ(j["meta"]["encoder"][0].get<std::string>().rfind("Lavf", 0), 0u);
}

std::vector<media> all_media() {
  auto all = played_media();
  for (auto& m : legacy_media())
    all.push_back(m);
  return all;
}

INSTANTIATE_TEST_SUITE_P(files, info_media, ::testing::ValuesIn(all_media()), media_name());

TEST(info, aac_names_its_profile_and_pcm_its_sample_size) {
  // Numbers in "tech" are strings as well. For pcm16 the bitrate is 44100 x 2 channels x 16 bits =
  // 1,411,200 bit/s, shown as 1411.
  const struct {
    const char* media;
    const char* field;
    const char* value;
  } cases[] = {
      {"aac_lc", "codec_profile", "AAC LC"},
      {"aac_main", "codec_profile", "AAC Main"},
      {"aac_ltp_video", "codec_profile", "AAC LTP"},
      {"pcm16", "bitspersample", "16"},
      {"pcm8", "bitspersample", "8"},
      {"pcm16", "encoding", "lossless"},
      {"pcm16", "bitrate", "1411"},
      {"pcm8", "bitrate", "176"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(info_json({make_media(played(c.media))})[0]["tech"][c.field], c.value)
        << c.media << " " << c.field;
}

TEST(info, files_come_in_order_and_one_that_fails_carries_its_message) {
  const std::string a = make_media(played("mp3_stereo")), b = make_media(played("pcm8"));
  const std::string missing = generated_path("not_there.flv");
  const command_result r = run_with_module({"info", "--json", a, missing, b});
  // One file that fails makes the status 1, yet the other two are still reported in full on
  // stdout.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.err),
            std::vector<std::string>{"ostrandel: " + missing + ": File not found"});
  const json all = json::parse(r.out);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["path"], a);
  // Compared as a whole object: the failed entry has its path and message and no other field.
  EXPECT_EQ(all[1], (json{{"path", missing}, {"error", "File not found"}}));
  EXPECT_EQ(all[2]["path"], b);
  EXPECT_EQ(all[2]["tech"]["codec"], "PCM");
}

TEST(info, metadata_that_is_not_utf8_shows_replacement_characters) {
  const std::string path =
      patched_copy(make_media(played("mp3_mono_22k")), "not_utf8.flv", "Lavf", "\xFF\xC0vf");
  const json all = info_json({path});
  const std::string encoder = all[0]["meta"]["encoder"][0];
  // Neither 0xFF nor 0xC0 can occur in UTF-8, so each becomes its own U+FFFD, three bytes long: 3
  // + 3 + "vf" makes the 8 compared.
  EXPECT_EQ(encoder.substr(0, 8), "\xEF\xBF\xBD\xEF\xBF\xBDvf");
  const command_result text = run_with_module({"info", path});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("encoder = \xEF\xBF\xBD\xEF\xBF\xBDvf"), std::string::npos) << text.out;
}

TEST(info, a_length_that_is_not_finite_gives_way_to_the_tags) {
  // "duration", its number marker, then +infinity.
  const std::string clean = make_media(played("pcm8"));
  // The lengths are given because the strings hold zero bytes, where a plain literal would end.
  // The 17 are 8 for the name, 1 for the marker and 8 for the big-endian double, which lands on
  // the duration the file had.
  const std::string path = patched_copy(clean, "infinite.flv", std::string("duration\0", 9),
                                        std::string("duration\0\x7F\xF0\0\0\0\0\0\0", 17));
  const json all = info_json({path});
  // JSON has no infinity, so a length passed through would not come out as a number.
  ASSERT_TRUE(all[0]["length"].is_number()) << all[0];
  EXPECT_NEAR(all[0]["length"].get<double>(), info_json({clean})[0]["length"].get<double>(), 0.03);
  const command_result text = run_with_module({"info", path});
  EXPECT_EQ(text.out.find("length: unknown"), std::string::npos) << text.out;
}

TEST(info, text_lists_every_field_under_the_path) {
  const std::string path = make_media(played("pcm16"));
  const command_result r = run_with_module({"info", path});
  EXPECT_EQ(r.status, 0);
  const auto lines = lines_of(r.out);
  // Guards the fixed indices below.
  ASSERT_GT(lines.size(), 8u);
  EXPECT_EQ(lines[0], path);
  EXPECT_EQ(lines[1], "  length: 3 s");
  for (const char* expected : {"    duration = 3", "    samplerate = 44100", "    channels = 2",
                               "    codec = PCM", "    stereo = true"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  EXPECT_EQ(lines.back().rfind("  modified: ", 0), 0u);
}

// "k" and the number, built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on the
// sum of a literal and std::to_string.
std::string key_of(int i) {
  std::string key = "k";
  key += std::to_string(i);
  return key;
}

// A script of 200,000 distinct keys (a 16 MiB script holds over a million): the first 1,024,
// as many as the component keeps (the README says so), are listed with their own values, in the
// script's order, in both forms of the output; the rest are not.
TEST(info, a_script_of_many_distinct_keys_lists_as_many_as_are_kept) {
  constexpr int keys = 200000;
  constexpr int kept = 1024;
  // An AMF0 ECMA array: marker 8, then the count of its entries as a big-endian 32-bit number.
  bytes ecma = bytes{8} + be32(keys);
  for (int i = 0; i < keys; ++i) {
    const bytes p = amf::prop(key_of(i), amf::number(i));
    // Appended in place: building a new array with + for each of the 200,000 keys would copy the
    // megabytes gathered so far every time.
    ecma.insert(ecma.end(), p.begin(), p.end());
  }
  ecma = ecma + amf::end();
  flv_builder f;
  // PCM, 22 kHz, 8 bits, mono.
  f.header().script(amf::script(ecma)).audio(0, bytes{0x38} + bytes(100, 0x80));
  const std::string path = generated_path("many_keys.flv");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data().data()),
             static_cast<std::streamsize>(f.size()));

  // This json type sorts an object's keys, so here values are looked up by key; the order is
  // checked on the text lines below. With the size equal to `kept`, finding every key up to it
  // leaves room for no other.
  const json meta = info_json({path})[0]["meta"];
  ASSERT_EQ(meta.size(), static_cast<std::size_t>(kept));
  for (int i = 0; i < kept; ++i)
    ASSERT_EQ(meta[key_of(i)], json::array({std::to_string(i)})) << i;

  const command_result text = run_with_module({"info", path});
  EXPECT_EQ(text.status, 0) << text.err;
  const auto lines = lines_of(text.out);
  const auto first = std::find(lines.begin(), lines.end(), "  metadata:");
  // The heading and `kept` lines must follow, or the indexing below would run past the end. A
  // missing heading leaves a distance of 0 and fails here too.
  ASSERT_GE(lines.end() - first, kept + 1);
  for (int i = 0; i < kept; ++i)
    ASSERT_EQ(first[1 + i], "    k" + std::to_string(i) + " = " + std::to_string(i));
  // Metadata may be the last thing printed; if a line does follow, it must not be the 1,025th key.
  if (lines.end() - first > kept + 1) {
    EXPECT_NE(first[1 + kept].rfind("    k", 0), 0u);
  }
}

TEST(info, a_file_url_reads_as_its_path) {
  const std::string path = make_media(played("aac_lc"));
  json by_path = info_json({path})[0], by_url = info_json({"file://" + path})[0];
  EXPECT_EQ(by_url["path"], "file://" + path);
  // The path is echoed as it was given, so it is the one field that differs; everything else must
  // be equal.
  by_url.erase("path");
  by_path.erase("path");
  EXPECT_EQ(by_url, by_path);
}

// ffmpeg writes audiodatarate 0 for VBR MP3: the bitrate is the audio bytes over the length.
TEST(info, a_vbr_file_shows_its_average_bitrate) {
  const std::string path = make_with_ffmpeg(
      "cli_vbr_mp3_video.flv",
      "-f lavfi -i sine=frequency=440:duration=3 -f lavfi -i testsrc=size=64x48:rate=15:duration=3 "
      "-map 0:a -map 1:v -c:v flv1 -c:a libmp3lame -q:a 2 -ar 44100");
  const json j = info_json({path})[0];
  // Makes sure the file declares no usable rate, or the test would not reach the average.
  ASSERT_EQ(j["meta"]["audiodatarate"][0], "0");
  std::uint64_t audio_bytes = 0;
  for (const auto& p : ffprobe_audio_packets(path))
    audio_bytes += p.size;
  const double length = j["length"].get<double>();
  // Only audio packets count, not the video beside them: 48,000 bytes over 3 s would be 128
  // kbit/s.
  EXPECT_EQ(j["tech"]["bitrate"], std::to_string(std::llround(audio_bytes * 8 / length / 1000)));
}

}  // namespace
}  // namespace ostrandel::testing
