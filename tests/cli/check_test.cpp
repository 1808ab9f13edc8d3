// `ostrandel check`: clean files say nothing, damaged ones say what and where, in text and in
// JSON, and the exit status tells the two apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/cli/command_runner.h"
#include "tests/cli/media.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/real_writers.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

using json = nlohmann::json;

// Writes the bytes under a name that carries the process id, so test processes running side by
// side don't overwrite each other's file. A second call with the same name in one process reuses
// the path. The temporary stream closes at the end of its statement, so the data is out before the
// path is returned. The caller removes the file.
std::string write_bytes(const std::string& name, const bytes& b) {
  const std::string path = generated_path(name + "." + std::to_string(getpid()) + ".flv");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

// Parses standard output whatever the exit status was: a wrong status is only recorded, while
// output that isn't JSON makes parse throw and ends the test. The callers index the array in the
// order of `paths`.
json check_json(const std::vector<std::string>& paths, int expected_status,
                const std::vector<std::string>& environment = {}) {
  std::vector<std::string> args = {"check", "--json"};
  args.insert(args.end(), paths.begin(), paths.end());
  const command_result r = run_with_module(args, environment);
  EXPECT_EQ(r.status, expected_status) << r.err;
  return json::parse(r.out);
}

// The text line a finding of the JSON form prints as.
std::string text_line(const std::string& path, const json& f) {
  std::string line = path + ": " + f["level"].get<std::string>() + " " +
                     f["code"].get<std::string>() + " at " +
                     std::to_string(f["offset"].get<std::uint64_t>());
  // A finding without a time has no parenthesis at all in the text form.
  if (!f["time"].is_null()) {
    char t[32];
    // %.15g drops trailing zeros, so 1.50 prints as "1.5" and 0.0 as "0"; the text comparison
    // depends on this matching the command's own formatting.
    std::snprintf(t, sizeof t, "%.15g", f["time"].get<double>());
    line += std::string(" (") + t + " s)";
  }
  return line + ": " + f["message"].get<std::string>();
}

class clean_media : public ::testing::TestWithParam<media> {};

TEST_P(clean_media, report_no_warning_or_error_and_exit_0) {
  const std::string path = make_media(GetParam());
  const command_result r = run_with_module({"check", path});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  const auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  // Stops before the last line, which is the summary. Writing i + 1 < size, not i < size - 1,
  // keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].find(": info "), path.size()) << lines[i];
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(lines.back().rfind(path + ": 0 errors, 0 warnings, ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("(metadata)"), std::string::npos) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(files, clean_media, ::testing::ValuesIn(played_media()), media_name());

// One file of each kind of trouble made from a real one, with what must be heard of it.
struct troubled {
  std::string path;
  std::string code;
  // Byte offset in the damaged file at which the finding must be reported.
  std::uint64_t offset;
  json fields;  // of that finding
};

// Overwrites the middle of a file with zeros while its length stays the same. Record k keeps its
// header, so its size still leads to where record k + 1 should begin, and that is the first place
// where zeros stand instead of a tag.
troubled zeroed_stretch() {
  const bytes whole = read_file(make_media(played("mp3_stereo_video")));
  const flv_parts parts = split_flv(whole);
  const std::size_t k = parts.records.size() / 2;
  bytes damaged = whole;
  // From inside record k to past the PreviousTagSize field of record k + 3, whose header stays.
  const std::uint64_t from = parts.records[k].start + 20, to = parts.records[k + 3].start + 4;
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(from),
            damaged.begin() + static_cast<std::ptrdiff_t>(to), 0);
  // The damage is counted from record k + 1 up to record k + 3, not from the first zeroed byte.
  // With those starts at 1000 and 1850, the finding is at 1000 with 850 bytes.
  const std::uint64_t at = parts.records[k + 1].start;
  return {write_bytes("check_zeroed", damaged),
          "damage",
          at,
          {{"bytes", parts.records[k + 3].start - at}}};
}

// Ends the file halfway through the payload of the third record from the end. The finding points
// at the start of that record, and its byte count covers only what that record lacks, not the two
// records lost after it.
troubled cut_short() {
  const bytes whole = read_file(make_media(played("aac_lc")));
  const flv_parts parts = split_flv(whole);
  const flv_record& r = parts.records[parts.records.size() - 3];
  // 15 is the 4-byte PreviousTagSize plus the 11-byte tag header. A payload of 101 bytes keeps 50,
  // so 51 are reported as lacking.
  const std::uint64_t cut = r.start + 15 + r.data.size() / 2;
  const bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
  return {write_bytes("check_cut", part),
          "truncated",
          r.start,
          {{"bytes", r.start + 15 + r.data.size() - cut}}};
}

troubled two_files_joined() {
  // The second copy's file header begins right where the first copy ends, so the expected offset
  // is the size of one copy.
  const bytes one = read_file(make_media(played("pcm16")));
  return {write_bytes("check_joined", one + one), "joined", one.size(), json::object()};
}

TEST(check, text_and_json_say_the_same_findings_with_code_offset_and_fields) {
  for (const troubled& t : {zeroed_stretch(), cut_short(), two_files_joined()}) {
    SCOPED_TRACE(t.code);
    const json all = check_json({t.path}, 1);
    ASSERT_EQ(all.size(), 1u);
    const json& j = all[0];
    EXPECT_EQ(j["path"], t.path);
    // A join's onMetaData speaks for its first file alone: the tags' length is taken.
    EXPECT_EQ(j["length_source"], t.code == "joined" ? "tags" : "metadata");
    EXPECT_GT(j["length"].get<double>(), 2.9);
    EXPECT_EQ(j["omitted"], json::object());
    bool found = false;
    for (const json& f : j["findings"]) {
      EXPECT_TRUE(f["level"] == "info" || f["level"] == "warning" || f["level"] == "error");
      EXPECT_TRUE(f["time"].is_null() || f["time"].is_number());
      EXPECT_FALSE(f["message"].get<std::string>().empty());
      if (f["code"] != t.code || f["offset"] != t.offset) continue;
      found = true;
      for (const auto& [name, value] : t.fields.items())
        EXPECT_EQ(f[name], value) << name;
    }
    EXPECT_TRUE(found) << j.dump(1);

    const command_result text = run_with_module({"check", t.path});
    EXPECT_EQ(text.status, 1);
    std::vector<std::string> expected;
    for (const json& f : j["findings"])
      expected.push_back(text_line(t.path, f));
    auto lines = lines_of(text.out);
    ASSERT_EQ(lines.size(), expected.size() + 1) << text.out;
    const std::string summary = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(summary.rfind(t.path + ": ", 0), 0u);
    std::remove(t.path.c_str());
  }
}

TEST(check, a_join_is_a_warning_with_the_restart_and_the_length_it_hides) {
  const troubled t = two_files_joined();
  const json j = check_json({t.path}, 1)[0];
  std::vector<std::string> codes;
  for (const json& f : j["findings"])
    codes.push_back(f["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"duration_mismatch", "joined", "restart"}));
  const json& mismatch = j["findings"][0];
  EXPECT_NEAR(mismatch["tags_s"].get<double>(), 2 * mismatch["metadata_s"].get<double>(), 0.1);
  // The length taken is the tags', and the finding says so.
  EXPECT_EQ(j["length_source"], "tags");
  EXPECT_EQ(j["length"], mismatch["tags_s"]);
  const std::string message = mismatch["message"];
  EXPECT_NE(message.find("the tags' length is taken"), std::string::npos) << message;
  EXPECT_EQ(j["findings"][1]["level"], "warning");
  std::remove(t.path.c_str());
}

// Writers give the duration of the longest stream. Where the video goes on after the audio, the
// metadata's duration is the video's: an info finding, and the file is clean. A recording cut
// short, whose video stops with its audio, keeps its warning.
TEST(check, a_duration_the_video_explains_is_info_and_one_it_does_not_a_warning) {
  const std::string video_after = " -f lavfi -i testsrc=size=64x48:rate=15:duration=5";
  const struct {
    const char* name;
    std::string command;  // {out} is the file made
    const char* level;
  } cases[] = {
      {"ffmpeg",
       ffmpeg() + " -nostdin -v error -y -f lavfi -i sine=duration=3" + video_after +
           " -c:a aac -c:v libx264 -preset ultrafast -pix_fmt yuv420p {out}",
       "info"},
      {"ffmpeg_mp3",
       ffmpeg() + " -nostdin -v error -y -f lavfi -i sine=duration=3" + video_after +
           " -c:a libmp3lame -c:v flv1 {out}",
       "info"},
      {"gstreamer",
       "gst-launch-1.0 -q audiotestsrc num-buffers=130 samplesperbuffer=1024"
       " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! voaacenc ! aacparse"
       " ! flvmux name=mux ! filesink location={out} videotestsrc num-buffers=75"
       " ! video/x-raw,width=64,height=48,framerate=15/1 ! x264enc speed-preset=ultrafast"
       " key-int-max=15 ! h264parse ! mux.",
       "info"},
      {"cut_short", "head -c 60000 '" + make_real_file("src_aac_h264_5s.flv") + "' > {out}",
       "warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = generated_path(std::string("check_video_") + c.name + "." +
                                            std::to_string(getpid()) + ".flv");
    std::string command = c.command;
    command.replace(command.find("{out}"), 5, "'" + path + "'");
    run(command);
    const bool clean = std::string(c.level) == "info";
    const json j = check_json({path}, clean ? 0 : 1)[0];
    std::remove(path.c_str());
    // Clean files say that alone; the cut one also where it ends.
    if (clean) {
      ASSERT_EQ(j["findings"].size(), 1u) << j.dump(1);
    }
    const auto at = std::find_if(j["findings"].begin(), j["findings"].end(),
                                 [](const json& f) { return f["code"] == "duration_mismatch"; });
    ASSERT_NE(at, j["findings"].end()) << j.dump(1);
    const json& f = *at;
    EXPECT_EQ(f["level"], c.level);
    const double metadata = f["metadata_s"].get<double>(), tags = f["tags_s"].get<double>();
    EXPECT_GT(metadata - tags, 1.0);
    if (clean) {
      EXPECT_NEAR(tags, 3.0, 0.1);
      EXPECT_NEAR(metadata, 5.0, 0.1);
      // The video's end on the audio's time line: its last frame, 1/15 s before 5 s.
      EXPECT_NEAR(f["video_s"].get<double>(), 4.95, 0.1);
      EXPECT_NE(f["message"].get<std::string>().find("the video goes on"), std::string::npos);
    } else {
      EXPECT_FALSE(f.contains("video_s"));
    }
  }
}

// Every new session the time line finds is a restart, however little time falls back: nginx-rtmp's
// record_append puts a re-publish after the last tag, falling back by a video frame or standing
// on the last frame's time; a cat join starts again from 0.
TEST(check, every_new_session_is_a_restart_with_the_times_before_and_after) {
  for (const char* name : {"nginx_append.flv", "nginx_append_mp3.flv",
                           "nginx_append_rate_change.flv", "cat_mp3.flv", "cat_aac_video.flv"}) {
    SCOPED_TRACE(name);
    const real_file& file = real_file_named(name);
    const json j = check_json({make_real_file(name)}, 1)[0];
    std::size_t restarts = 0;
    for (const json& f : j["findings"]) {
      if (f["code"] != "restart") continue;
      ++restarts;
      EXPECT_EQ(f["level"], "warning");
      EXPECT_LE(f["to_ms"].get<double>(), f["from_ms"].get<double>()) << f.dump();
      EXPECT_GT(f["time"].get<double>(), 1.0) << f.dump();
    }
    EXPECT_EQ(restarts + 1, file.sessions.size()) << j.dump(1);
  }
}

// A late start is the first frame's: an AAC sequence header at 0 before a frame at 19 ms (an
// nginx-rtmp split part) is no start at 0. ffprobe's first audio packet is the first frame, its
// pts in FLV's milliseconds.
TEST(check, late_start_is_judged_by_the_first_frame) {
  bool any_late = false;
  for (const char* name :
       {"nginx_split_1.flv", "nginx_split_2.flv", "nginx_record_all.flv", "ffmpeg_aac_video.flv",
        "gst_aac_video.flv", "ffmpeg_cut_aac_video.flv"}) {
    SCOPED_TRACE(name);
    const std::string path = make_real_file(name);
    const json packets = json::parse(run(ffprobe() +
                                         " -v error -select_streams a:0 -show_entries packet=pts"
                                         " -of json '" +
                                         path + "'"));
    const std::int64_t first = packets.at("packets").at(0).at("pts").get<std::int64_t>();
    const json j = check_json({path}, 0)[0];
    std::vector<json> late;
    for (const json& f : j["findings"])
      if (f["code"] == "late_start") late.push_back(f);
    if (first == 0) {
      EXPECT_TRUE(late.empty()) << j.dump(1);
      continue;
    }
    any_late = true;
    ASSERT_EQ(late.size(), 1u) << j.dump(1);
    EXPECT_EQ(late[0]["ms"], first);
    EXPECT_EQ(late[0]["time"], 0) << "the first frame is time zero";
  }
  EXPECT_TRUE(any_late) << "a file that starts late";
}

// What check finds in files as writers and users leave them, each finding at its level, in the
// order of the file, with the length it takes and the exit status that follows.
TEST(check, real_writers_files_give_their_own_findings_and_length_source) {
  const struct {
    const char* name;
    std::vector<std::string> findings;  // "level code"
    const char* length_source;
  } cases[] = {
      {"cat_mp3.flv", {"warning duration_mismatch", "warning joined", "warning restart"}, "tags"},
      {"head_mp3.flv", {"warning duration_mismatch", "error truncated"}, "tags"},
      {"zeroed_mp3.flv", {"error damage"}, "metadata"},
      {"gst_mulaw_streamable.flv", {"info no_duration"}, "tags"},
      // GStreamer's duration is the last audio tag's time: the tags' length, which counts that
      // frame, is taken, and said so.
      {"gst_speex.flv", {"info duration_mismatch"}, "tags"},
      {"gst_mp3.flv", {"info duration_mismatch"}, "tags"},
      {"gst_aac_video.flv", {"info duration_mismatch"}, "tags"},
      {"ffmpeg_speex_2_frames.flv", {}, "metadata"},
      {"nginx_append_rate_change.flv", {"info no_duration", "warning restart"}, "tags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool clean = true;
    for (const std::string& f : c.findings)
      clean = clean && f.rfind("info ", 0) == 0;
    const json j = check_json({make_real_file(c.name)}, clean ? 0 : 1)[0];
    std::vector<std::string> found;
    for (const json& f : j["findings"])
      found.push_back(f["level"].get<std::string>() + " " + f["code"].get<std::string>());
    EXPECT_EQ(found, c.findings) << j.dump(1);
    EXPECT_EQ(j["length_source"], c.length_source);
  }
}

TEST(check, exit_status_is_0_for_info_alone_1_for_warnings_errors_and_unreadable_files) {
  // No onMetaData: one info finding, nothing else.
  const flv_parts parts = split_flv(read_file(make_media(played("mp3_stereo"))));
  // Type 18 is FLV's script data, the tag type that carries onMetaData. Leaving out those records
  // and joining the rest again keeps the audio but no stated duration.
  std::vector<flv_record> without_script;
  for (const auto& r : parts.records)
    if (r.type != 18) without_script.push_back(r);
  const std::string no_script =
      write_bytes("check_no_script", join_flv(parts.header, without_script));
  const command_result info_only = run_with_module({"check", no_script});
  EXPECT_EQ(info_only.status, 0) << info_only.out;
  const auto lines = lines_of(info_only.out);
  ASSERT_EQ(lines.size(), 2u) << info_only.out;
  EXPECT_EQ(lines[0],
            no_script + ": info no_duration at 0: no onMetaData; the length comes from the tags");
  EXPECT_EQ(lines[1].rfind(no_script + ": 0 errors, 0 warnings, 1 info; length ", 0), 0u);
  EXPECT_NE(lines[1].find(" s (tags)"), std::string::npos) << lines[1];

  const std::string clean = make_media(played("aac_lc"));
  const std::string missing = generated_path("check_no_such_file.flv");
  // A file that can't be opened doesn't stop the others from being checked, but it alone raises
  // the status to 1. In text its error goes to standard error; in JSON it takes the file's place
  // in the array.
  const command_result r = run_with_module({"check", clean, missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrandel: " + missing + ": File not found\n");
  const json j = check_json({clean, missing}, 1);
  EXPECT_EQ(j[1], (json{{"path", missing}, {"error", "File not found"}}));
  EXPECT_EQ(j[0]["findings"], json::array());

  // Wrong usage, here no file or an unknown option, has a status of its own, apart from the 1 for
  // trouble in a file.
  EXPECT_EQ(run_with_module({"check"}).status, 2);
  EXPECT_EQ(run_with_module({"check", "--no-such-option", clean}).status, 2);
  std::remove(no_script.c_str());
}

// A player without decoders for ADPCM, Nellymoser, G.711 and Speex: those files are a warning.
TEST(check, codecs_without_a_decoder_are_a_warning_and_files_without_audio_an_error) {
  // Each file is checked twice, with and without the extra decoders, so the warning is shown to
  // come from the lack of a decoder and not from the file.
  for (const media& m : legacy_media()) {
    const std::string path = make_media(m);
    EXPECT_EQ(check_json({path}, 0)[0]["findings"], json::array()) << m.name;
    const json j = check_json({path}, 1, without_extra_decoders)[0];
    ASSERT_EQ(j["findings"].size(), 1u) << j.dump(1);
    const json& f = j["findings"][0];
    EXPECT_EQ(f["code"], "unsupported_codec");
    EXPECT_EQ(f["level"], "warning");
    // An entry with no codec name is expected to be reported by its format number, so only the
    // prefix is compared.
    if (m.codec.empty())
      EXPECT_EQ(f["codec"].get<std::string>().rfind("SoundFormat ", 0), 0u) << f.dump();
    else
      EXPECT_EQ(f["codec"], m.codec);
    EXPECT_EQ(f["time"], 0.0);
  }
  const std::string video_only = make_with_ffmpeg(
      "cli_check_video_only.flv", "-f lavfi -i testsrc=size=64x48:rate=15:duration=1 -c:v flv1");
  const json j = check_json({video_only}, 1)[0];
  // The comparison covers the whole array: a second finding or an extra field would fail it too.
  // With no audio there is neither a time nor a length to give, hence the nulls here and below.
  EXPECT_EQ(j["findings"], (json::array({{{"level", "error"},
                                          {"code", "no_audio"},
                                          {"offset", 0},
                                          {"time", nullptr},
                                          {"message", "no audio tag at all"}}})));
  EXPECT_EQ(j["length"], nullptr);
  EXPECT_EQ(j["length_source"], nullptr);
}

// Uses the same recording with and without its script tags, so only the source of the length
// differs between the two files.
TEST(info_and_scan, say_where_the_length_came_from) {
  const std::string with_metadata = make_media(played("mp3_stereo"));
  const flv_parts parts = split_flv(read_file(with_metadata));
  std::vector<flv_record> without_script;
  for (const auto& r : parts.records)
    if (r.type != 18) without_script.push_back(r);
  const std::string from_tags =
      write_bytes("length_from_tags", join_flv(parts.header, without_script));
  const command_result info = run_with_module({"info", "--json", with_metadata, from_tags});
  ASSERT_EQ(info.status, 0) << info.err;
  const json i = json::parse(info.out);
  EXPECT_EQ(i[0]["length_source"], "metadata");
  EXPECT_EQ(i[1]["length_source"], "tags");
  EXPECT_GT(i[1]["length"].get<double>(), 2.9);

  const command_result scan = run_with_module({"scan", "--json", from_tags});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(json::parse(scan.out)[0]["length_source"], "tags");
  std::remove(from_tags.c_str());
}

}  // namespace
}  // namespace ostrandel::testing
