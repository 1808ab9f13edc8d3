/*
 * Makes recordings with ffmpeg and bends their time lines, to give seek tests files whose
 * timestamps fall back, restart, stand still or wrap. The list holds only descriptions; a file is
 * built when its make function is called. Most go the same way: a clean recording is split into
 * tags, each tag's timestamp passes through a small function, and the tags are joined and written
 * under a name of their own. The sound stays as it was, so the length and seek targets given for a
 * file count played time, not timestamps.
 */
#include "tests/support/time_line_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tests/support/flv_surgery.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// At 48 kHz an MP3 frame of 1152 samples lasts exactly 24 ms, so millisecond timestamps carry no
// rounding. Another rate, such as 44.1 kHz, would lose that.
std::string mp3(int seconds, int kbps) {
  return "-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
         " -c:a libmp3lame -ar 48000 -ac 1 -b:a " + std::to_string(kbps) + "k";
}

// A recording of `seconds` of MP3 (with 6 Mb/s video when `video`, at 5 frames a second: frames
// larger than the last probe's reach).
std::string recording(int seconds, int kbps, bool video = false) {
  std::string a = mp3(seconds, kbps);
  // The name carries all three parameters, so recordings that differ in any of them get separate
  // files.
  const std::string name = "timeline_" + std::to_string(seconds) + "s_" + std::to_string(kbps) +
                           (video ? "k_video.flv" : "k.flv");
  // The video input goes in front because ffmpeg wants all inputs before the output options. At 6
  // Mb/s and 5 frames a second a frame averages 150 kB.
  if (video)
    a = "-f lavfi -i testsrc2=size=1280x720:rate=5:duration=" + std::to_string(seconds) + " " + a +
        " -c:v flv1 -b:v 6M -minrate 6M -maxrate 6M -bufsize 2M";
  return make_with_ffmpeg(name, a);
}

void write_whole(const std::string& path, const bytes& b) {
  // The process id keeps test processes running side by side from writing into the same partial
  // file.
  const std::string part = path + ".part" + std::to_string(getpid());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the rename.
  std::ofstream(part, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // Renaming within one directory puts the new content in place in one step, so a reader of the
  // path never meets a half-written file.
  std::filesystem::rename(part, path);
}

// The recording with each tag's timestamp as `retime` makes it (the tag's index among all, its
// type and time); without its script tag when `drop_script`.
std::string retimed(const std::string& source, const std::string& name, bool drop_script,
                    const std::function<std::uint32_t(std::size_t, const flv_record&)>& retime,
                    const bytes& tail = {}) {
  const std::string path = generated_path(name);
  flv_parts parts = split_flv(read_file(source));
  std::vector<flv_record> out;
  for (std::size_t k = 0; k < parts.records.size(); ++k) {
    flv_record r = parts.records[k];
    // The skipped tag still counts in k, so an index found in the source's own split stays right
    // here.
    if (drop_script && r.type == 18) continue;
    r.timestamp = retime(k, r);
    out.push_back(std::move(r));
  }
  bytes b = join_flv(parts.header, out);
  // The tail goes in as raw bytes after the last tag, with no tag header around it.
  b.insert(b.end(), tail.begin(), tail.end());
  write_whole(path, b);
  return path;
}

std::string cat(const std::vector<std::string>& sources, const std::string& name) {
  const std::string path = generated_path(name);
  bytes all;
  for (const std::string& s : sources) {
    const bytes b = read_file(s);
    all.insert(all.end(), b.begin(), b.end());
  }
  write_whole(path, all);
  return path;
}

}  // namespace

std::vector<time_line_file> time_line_files() {
  std::vector<time_line_file> out;
  const auto long_one = [] { return recording(600, 64); };
  // One fall back of F s at 300 s between two probes, with and without the script's duration.
  for (const double f : {0.5, 3.0, 36.0}) {
    for (const bool duration : {false, true}) {
      const auto back = static_cast<std::uint32_t>(f * 1000);
      const std::string name =
          "fall_back_" + std::to_string(back) + "ms" + (duration ? "_with_duration" : "");
      out.push_back({name,
                     [=] {
                       return retimed(long_one(), "timeline_" + name + ".flv", !duration,
                                      [back](std::size_t, const flv_record& r) {
                                        // With a fall back of 3 s, the tag at 300000 becomes
                                        // 297000, so the times from 297 to 300 s occur twice and
                                        // the last timestamps end near 597 s.
                                        return r.timestamp >= 300000 ? r.timestamp - back
                                                                     : r.timestamp;
                                      });
                     },
                     600,
                     true,
                     {299.9, 300.0, 300.2, 301, 450, 600 - f, 599.5}});
    }
  }
  // A 30 s clip joined with cat to a 10-minute recording.
  out.push_back({"clip_cat_joined",
                 [=] {
                   // Without their durations: which of a joined file's scripts says the length
                   // is not the map's to decide.
                   const auto bare = [](const std::string& source, const std::string& name) {
                     return retimed(source, name, true,
                                    [](std::size_t, const flv_record& r) { return r.timestamp; });
                   };
                   // The second file's header lands in the middle of the result and its timestamps
                   // begin at 0 again, so target 620 lies 590 s into the long recording.
                   return cat({bare(recording(30, 64), "timeline_clip_bare.flv"),
                               bare(long_one(), "timeline_long_bare.flv")},
                              "timeline_clip_cat_joined.flv");
                 },
                 630,
                 true,
                 {0, 10, 20, 29.9, 30, 30.5, 50, 400, 620, 629.5}});
  // A publisher restarted at 95 % of a recording behind 6 Mb/s video, no duration.
  out.push_back({"restart_behind_heavy_video",
                 [] {
                   return retimed(recording(20, 64, true),
                                  "timeline_restart_behind_heavy_video.flv", true,
                                  [](std::size_t, const flv_record& r) {
                                    return r.timestamp >= 19000 ? r.timestamp - 19000 : r.timestamp;
                                  });
                 },
                 20,
                 true,
                 {18.9, 19.0, 19.3, 19.6, 19.9}});
  // A flapping publisher: sessions of 1 to 3 s, each from 0.
  const auto minute = [] { return recording(60, 128); };
  {
    // The fixed seed gives the same sessions on each run with the same standard library.
    std::mt19937 random(7);
    std::vector<std::uint32_t> starts{0};
    while (starts.back() < 60000)
      starts.push_back(starts.back() +
                       std::uniform_int_distribution<std::uint32_t>(1000, 3000)(random));
    std::vector<double> targets;
    // The last start is at or past 60 s and opens no session, so it gets no target. Starts are at
    // least 1000 ms apart, so 400 ms after one is still before the next.
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
      targets.push_back((starts[k] + 400) / 1000.0);
    out.push_back({"flapping_publisher",
                   [=] {
                     // The starts are captured by value because make runs after this block has
                     // ended.
                     return retimed(minute(), "timeline_flapping_publisher.flv", true,
                                    [starts](std::size_t, const flv_record& r) {
                                      std::uint32_t from = 0;
                                      // The starts ascend, so the last one not after the tag wins.
                                      // With starts 0, 1800 and 4100, a tag at 2500 becomes 700.
                                      for (std::uint32_t s : starts)
                                        if (s <= r.timestamp) from = s;
                                      return r.timestamp - from;
                                    });
                   },
                   60, true, targets});
  }
  // Three damaged timestamps in a row at 26.2 s.
  out.push_back({"three_damaged_timestamps",
                 [=] {
                   const std::string source = minute();
                   const flv_parts parts = split_flv(read_file(source));
                   std::size_t first = 0;
                   // Finds the first audio tag at or after 26.2 s; the 60 s recording reaches that
                   // far, which is what ends the loop.
                   while (parts.records[first].type != 8 || parts.records[first].timestamp < 26200)
                     ++first;
                   return retimed(source, "timeline_three_damaged_timestamps.flv", true,
                                  [first](std::size_t k, const flv_record& r) {
                                    // The recording has no video, so three tags in a row are three
                                    // audio frames, 72 ms of sound. The tags after them keep their
                                    // true times.
                                    return k >= first && k < first + 3 ? 0 : r.timestamp;
                                  });
                 },
                 60,
                 true,
                 {26, 26.2, 26.22, 26.25, 27, 30, 37, 50}});
  // A second session whose timestamps stand still; standing at 0 for 10 s, then from 0.
  out.push_back({"second_session_standing",
                 [] {
                   return retimed(recording(80, 128), "timeline_second_session_standing.flv", true,
                                  [](std::size_t, const flv_record& r) {
                                    // The last 60 s of sound all carry timestamp 0.
                                    return r.timestamp >= 20000 ? 0 : r.timestamp;
                                  });
                 },
                 80,
                 true,
                 {10, 19.9, 20.5, 40, 79}});
  out.push_back({"standing_at_zero_then_counting",
                 [=] {
                   return retimed(minute(), "timeline_standing_at_zero_then_counting.flv", true,
                                  [](std::size_t, const flv_record& r) {
                                    // The tag at 10000 also becomes 0, so counting resumes without
                                    // a jump and stays 10 s behind the sound.
                                    return r.timestamp < 10000 ? 0 : r.timestamp - 10000;
                                  });
                 },
                 60,
                 true,
                 {0, 5, 9.9, 10.5, 30, 59}});
  // A stream that starts just before the 24-bit wrap, written without the extended byte, then
  // zeros to the end.
  out.push_back({"wrap_then_zeros",
                 [] {
                   // 72 MiB of zeros follow about 24 kB of sound, so nearly the whole file holds
                   // no tags.
                   const bytes tail(std::size_t{72} << 20, 0);
                   return retimed(
                       recording(3, 64), "timeline_wrap_then_zeros.flv", true,
                       [](std::size_t, const flv_record& r) {
                         // Times start 1500 ms below 2^24, at 16775716, and the mask drops the
                         // carry: a tag at 1500 becomes 0, one at 1600 becomes 100.
                         return (r.timestamp + 16777216 - 1500) & 0xFFFFFF;
                       },
                       tail);
                 },
                 3,
                 true,
                 {0, 1, 1.4, 1.5, 1.6, 2.9}});
  return out;
}

}  // namespace ostrandel::testing
