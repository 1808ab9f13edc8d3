#include "tests/support/real_writers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

namespace fs = std::filesystem;

// Sources. A tone a channel under pink noise with a fixed seed: frames of every size, an MP3
// bit reservoir in use, and the same file whoever makes it. D is the length in seconds. With
// video, its input comes after the audio's and before the graph: 15 frames/s, a keyframe a
// second, as streaming software sends by default.
std::string with_video(const std::string& d, const std::string& codec) {
  std::string v = " -f lavfi -i testsrc=size=64x48:rate=15:duration=" + d;
  return codec.empty() ? "" : v;
}
std::string video_map(int index, const std::string& codec) {
  if (codec.empty()) return "";
  std::string v = " -map " + std::to_string(index) + ":v -c:v " + codec + " -g 15";
  if (codec == "libx264") v += " -preset ultrafast -pix_fmt yuv420p";
  return v;
}
std::string stereo(const std::string& d, const std::string& video_codec = "") {
  return "-f lavfi -i sine=frequency=440:duration=" + d +
         " -f lavfi -i sine=frequency=660:duration=" + d + " -f lavfi -i anoisesrc=d=" + d +
         ":c=pink:a=0.1:seed=1" + with_video(d, video_codec) +
         " -filter_complex "
         "'[2:a]asplit[n1][n2];[0:a][n1]amix[l];[1:a][n2]amix[r];[l][r]amerge=inputs=2[a]'"
         " -map '[a]'" +
         video_map(3, video_codec);
}
std::string mono(const std::string& d, const std::string& video_codec = "") {
  return "-f lavfi -i sine=frequency=440:duration=" + d + " -f lavfi -i anoisesrc=d=" + d +
         ":c=pink:a=0.1:seed=1" + with_video(d, video_codec) +
         " -filter_complex '[0:a][1:a]amix[a]' -map '[a]'" + video_map(2, video_codec);
}
std::string stereo_video(const std::string& d, const std::string& codec) {
  return stereo(d, codec);
}
std::string mono_video(const std::string& d, const std::string& codec) {
  return mono(d, codec);
}

// GStreamer reads the same sources from WAV files ffmpeg makes (see src_*.wav), as a user
// converting a recording does; video at 15 frames/s with a keyframe a second.
std::string gst_audio(const std::string& wav) {
  return "filesrc location={in:" + wav + "} ! wavparse";
}
const std::string gst_video =
    " videotestsrc num-buffers=60 ! video/x-raw,width=64,height=48,framerate=15/1"
    " ! x264enc speed-preset=ultrafast key-int-max=15 ! h264parse ! mux.";

std::vector<real_file> table() {
  std::vector<real_file> t;
  const auto add = [&](std::string name, std::string writer, std::vector<std::string> commands,
                       std::string record = "", std::vector<std::string> sessions = {},
                       bool with_video = false) {
    real_file f;
    f.name = std::move(name);
    f.writer = std::move(writer);
    f.commands = std::move(commands);
    f.record = std::move(record);
    f.sessions = std::move(sessions);
    f.with_video = with_video;
    t.push_back(std::move(f));
  };

  // ffmpeg's FLV muxer with every audio codec it takes, written to a seekable file: onMetaData
  // with duration and filesize rewritten at the end, AAC's sequence header and first frame at
  // 0 (the encoder's priming inside the decode), PCM as little-endian tags, G.711 and Speex
  // with sound formats of their own.
  struct codec {
    const char* name;
    const char* args;
    bool stereo;
    const char* video;  // nullptr: no file with video
  };
  const codec codecs[] = {
      {"mp3", "-c:a libmp3lame -ar 44100 -b:a 128k", true, "flv1"},
      {"mp3_22k", "-c:a libmp3lame -ar 22050 -b:a 32k", false, nullptr},
      {"aac", "-c:a aac -ar 44100", true, "libx264"},
      {"pcm_s16le", "-c:a pcm_s16le -ar 44100", true, "flv1"},
      {"pcm_u8", "-c:a pcm_u8 -ar 22050", false, nullptr},
      {"adpcm", "-c:a adpcm_swf -ar 22050", false, "flv1"},
      {"nellymoser", "-c:a nellymoser -ar 22050", false, "libx264"},
      {"alaw", "-c:a pcm_alaw -ar 8000", false, nullptr},
      {"mulaw", "-c:a pcm_mulaw -ar 8000", false, nullptr},
      {"speex", "-c:a libspeex -ar 16000", false, "flv1"},
  };
  for (const codec& c : codecs) {
    const std::string audio = c.stereo ? stereo("4") : mono("4");
    add("ffmpeg_" + std::string(c.name) + ".flv", "ffmpeg",
        {"ffmpeg " + audio + " " + c.args + " {out}"});
    if (c.video) {
      const std::string both = c.stereo ? stereo_video("4", c.video) : mono_video("4", c.video);
      add("ffmpeg_" + std::string(c.name) + "_video.flv", "ffmpeg",
          {"ffmpeg " + both + " " + c.args + " {out}"}, "", {}, true);
    }
  }
  // libspeex with two frames in each packet, as `-frames_per_packet 2` writes them.
  add("ffmpeg_speex_2_frames.flv", "ffmpeg",
      {"ffmpeg " + mono("4") + " -c:a libspeex -ar 16000 -frames_per_packet 2 {out}"});
  // A `-c copy` cut starting inside the file: AAC's sequence header at 0 and its first frame
  // some ms later (22 ms here), video from the keyframe before the cut.
  add("ffmpeg_cut_aac_video.flv", "ffmpeg",
      {"ffmpeg -ss 1.3 -i {in:src_aac_h264_5s.flv} -c copy {out}"}, "", {}, true);
  add("ffmpeg_cut_mp3.flv", "ffmpeg", {"ffmpeg -ss 1.3 -i {in:ffmpeg_mp3.flv} -c copy {out}"});
  // Output to a pipe: the header cannot be rewritten, so onMetaData has no duration or size.
  add("ffmpeg_pipe_mp3.flv", "ffmpeg",
      {"ffmpeg " + stereo("4") + " -c:a libmp3lame -ar 44100 -b:a 128k -f flv - > {out}"});
  add("ffmpeg_pipe_aac_video.flv", "ffmpeg",
      {"ffmpeg " + stereo_video("4", "libx264") + " -c:a aac -ar 44100 -f flv - > {out}"}, "", {},
      true);

  // Sources the recorder and the joins take.
  add("src_aac_h264_5s.flv", "ffmpeg",
      {"ffmpeg " + stereo_video("5", "libx264") + " -c:a aac -ar 44100 {out}"}, "", {}, true);
  add("src_aac_h264_22k_mono_3s.flv", "ffmpeg",
      {"ffmpeg " + mono_video("3", "libx264") + " -c:a aac -ar 22050 {out}"}, "", {}, true);
  add("src_aac_h264_7s.flv", "ffmpeg",
      {"ffmpeg " + stereo_video("7", "libx264") + " -c:a aac -ar 44100 {out}"}, "", {}, true);
  add("src_mp3_6s.flv", "ffmpeg",
      {"ffmpeg " + stereo("6") + " -c:a libmp3lame -ar 44100 -b:a 128k {out}"});
  add("src_stereo_44k.wav", "ffmpeg", {"ffmpeg " + stereo("4") + " -ar 44100 {out}"});
  add("src_mono_22k.wav", "ffmpeg", {"ffmpeg " + mono("4") + " -ar 22050 {out}"});
  add("src_mono_16k.wav", "ffmpeg", {"ffmpeg " + mono("4") + " -ar 16000 {out}"});
  // Not a whole number of GStreamer's blocks.
  add("src_mono_8k.wav", "ffmpeg", {"ffmpeg " + mono("4.3") + " -ar 8000 {out}"});

  // GStreamer's flvmux: onMetaData without a duration unless it can seek back, Speex's header
  // and comment packets as the first two audio tags, AAC through aacparse, and `streamable`
  // writing every buffer as a tag as it comes: from a WAV file, 256 ms tags and a short last.
  add("gst_mp3.flv", "gstreamer",
      {"gst-launch-1.0 " + gst_audio("src_stereo_44k.wav") +
       " ! audioconvert ! lamemp3enc target=bitrate bitrate=128 cbr=true ! mpegaudioparse ! flvmux"
       " ! filesink location={out}"});
  add("gst_mp3_video.flv", "gstreamer",
      {"gst-launch-1.0 " + gst_audio("src_stereo_44k.wav") +
       " ! audioconvert ! lamemp3enc target=bitrate bitrate=128 cbr=true ! mpegaudioparse"
       " ! flvmux name=mux ! filesink location={out}" +
       gst_video},
      "", {}, true);
  add("gst_aac.flv", "gstreamer",
      {"gst-launch-1.0 " + gst_audio("src_stereo_44k.wav") +
       " ! audioconvert ! voaacenc bitrate=128000 ! aacparse ! flvmux ! filesink location={out}"});
  add("gst_aac_video.flv", "gstreamer",
      {"gst-launch-1.0 " + gst_audio("src_stereo_44k.wav") +
       " ! audioconvert ! voaacenc bitrate=128000 ! aacparse ! flvmux name=mux"
       " ! filesink location={out}" +
       gst_video},
      "", {}, true);
  add("gst_aac_avenc_22k.flv", "gstreamer",
      {"gst-launch-1.0 " + gst_audio("src_mono_22k.wav") +
       " ! audioconvert ! avenc_aac ! aacparse ! flvmux ! filesink location={out}"});
  add("gst_speex.flv", "gstreamer",
      {"gst-launch-1.0 " + gst_audio("src_mono_16k.wav") +
       " ! audioconvert ! speexenc ! flvmux ! filesink location={out}"});
  add("gst_mulaw_streamable.flv", "gstreamer",
      {"gst-launch-1.0 " + gst_audio("src_mono_8k.wav") +
       " ! mulawenc ! flvmux streamable=true ! filesink location={out}"});
  add("gst_pcm.flv", "gstreamer",
      {"gst-launch-1.0 " + gst_audio("src_stereo_44k.wav") +
       " ! flvmux ! filesink location={out}"});

  // nginx-rtmp's recorder, fed by ffmpeg as fast as it can push (the record's tags and times
  // are those of a real-time push). A record has no onMetaData and the AAC sequence header
  // twice at 0. `record_append` puts a re-publish on the end of the record with its timestamps
  // going on from the last tag's: with video last, the audio falls back by up to a video frame
  // (59 ms here); audio-only, the first new frame stands on the last one's time. A split
  // (`record_max_size`) starts each part at a keyframe, times from 0, the AAC frame 12-22 ms in.
  const std::string push = "ffmpeg -i {in:";
  const std::string to = "} -c copy -f flv {rtmp}/";
  add("nginx_record_all.flv", "nginx-rtmp", {push + "src_aac_h264_5s.flv" + to + "all/r"}, "r.flv",
      {}, true);
  add("nginx_record_audio.flv", "nginx-rtmp", {push + "src_aac_h264_5s.flv" + to + "audio_only/r"},
      "r.flv");
  add("nginx_record_mp3.flv", "nginx-rtmp", {push + "src_mp3_6s.flv" + to + "audio_only/r"},
      "r.flv");
  add("nginx_append.flv", "nginx-rtmp",
      {push + "src_aac_h264_5s.flv" + to + "append/r",
       push + "src_aac_h264_5s.flv" + to + "append/r"},
      "r.flv", {"src_aac_h264_5s.flv", "src_aac_h264_5s.flv"}, true);
  add("nginx_append_mp3.flv", "nginx-rtmp",
      {push + "src_mp3_6s.flv" + to + "append/r", push + "src_mp3_6s.flv" + to + "append/r"},
      "r.flv", {"src_mp3_6s.flv", "src_mp3_6s.flv"});
  // 44.1 kHz stereo, then 22.05 kHz mono: a new AudioSpecificConfig in the same record.
  add("nginx_append_rate_change.flv", "nginx-rtmp",
      {push + "src_aac_h264_5s.flv" + to + "append/r",
       push + "src_aac_h264_22k_mono_3s.flv" + to + "append/r"},
      "r.flv", {"src_aac_h264_5s.flv", "src_aac_h264_22k_mono_3s.flv"}, true);
  // A part is named by the second it opened in, so the push runs at 3× real time for each
  // part to open in a second of its own.
  for (const char* part : {"1", "2"})
    add(std::string("nginx_split_") + part + ".flv", "nginx-rtmp",
        {"ffmpeg -readrate 3 -i {in:src_aac_h264_7s.flv} -c copy -f flv {rtmp}/split/r"},
        std::string("part ") + part, {}, true);

  // Joins as users make them, each recording keeping its header and its onMetaData, whose
  // duration is the first recording's alone; damage; and a recording cut short as a writer
  // killed before rewriting its header leaves it, the duration saying more than the tags hold.
  add("cat_mp3.flv", "cat", {"cat {in:ffmpeg_mp3.flv} {in:src_mp3_6s.flv} > {out}"}, "",
      {"ffmpeg_mp3.flv", "src_mp3_6s.flv"});
  add("cat_aac_video.flv", "cat",
      {"cat {in:ffmpeg_aac_video.flv} {in:src_aac_h264_5s.flv} > {out}"}, "",
      {"ffmpeg_aac_video.flv", "src_aac_h264_5s.flv"}, true);
  // 4,000 bytes zeroed in the middle of a recording, as a bad disk or transfer leaves them.
  add("zeroed_mp3.flv", "dd",
      {"cp {in:src_mp3_6s.flv} {out}",
       "dd if=/dev/zero of={out} bs=1000 seek=40 count=4 conv=notrunc status=none"});
  add("head_mp3.flv", "head", {"head -c 50000 {in:src_mp3_6s.flv} > {out}"});
  add("head_aac_video.flv", "head", {"head -c 60000 {in:src_aac_h264_5s.flv} > {out}"}, "", {},
      true);
  return t;
}

// A tool's name at the start of a command, as found at configure time, with its quiet flags.
std::string tool_command(const std::string& command) {
  const auto starts = [&](const std::string& tool) { return command.rfind(tool + " ", 0) == 0; };
  if (starts("ffmpeg"))
    return ffmpeg() + " -nostdin -hide_banner -loglevel error -y" + command.substr(6);
  if (starts("gst-launch-1.0"))
    return std::string(OSTRANDEL_GST_LAUNCH) + " -q" + command.substr(14);
  return command;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// {in:NAME} made and replaced by its path.
std::string with_inputs(std::string command) {
  for (std::size_t at = command.find("{in:"); at != std::string::npos; at = command.find("{in:")) {
    const std::size_t end = command.find('}', at);
    const std::string path = make_real_file(command.substr(at + 4, end - at - 4));
    command.replace(at, end + 1 - at, "'" + path + "'");
  }
  return command;
}

// Runs `make(part)` under a lock named after `path` unless the file is there; the result is
// renamed into place whole, so a file that exists is complete.
void once(const std::string& path, const std::function<void(const std::string&)>& make) {
  if (fs::exists(path)) return;
  const int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) throw std::runtime_error("cannot open the lock of " + path);
  while (flock(lock, LOCK_EX) != 0)
    if (errno != EINTR) throw std::runtime_error("cannot lock " + path);
  try {
    if (!fs::exists(path)) {
      // The extension stays last: ffmpeg takes the format from it.
      const fs::path p(path);
      const std::string part = (p.parent_path() / p.stem()).string() + ".part" +
                               std::to_string(getpid()) + p.extension().string();
      make(part);
      fs::rename(part, path);
    }
  } catch (...) {
    close(lock);
    throw;
  }
  close(lock);
}

const real_file& named(const std::string& name);

// What the file is made from: its commands and, through {in:NAME}, its inputs' own, so that a
// changed command makes the file again, and what is made from it.
std::string recipe_of(const real_file& f) {
  std::string all;
  for (const std::string& c : f.commands) {
    all += c + "\n";
    for (std::size_t at = c.find("{in:"); at != std::string::npos; at = c.find("{in:", at + 1))
      all += recipe_of(named(c.substr(at + 4, c.find('}', at) - at - 4)));
  }
  return all;
}

std::string hash_of(const std::string& text) {
  return std::to_string(std::hash<std::string>{}(text) % 1000000);
}

// The recording's records, made once for its commands (both parts of a split come from one).
std::string recording(const real_file& f) {
  std::string commands;
  for (const std::string& c : f.commands)
    commands += c + "\n";
  const std::string dir = generated_path("nginx_" + hash_of(recipe_of(f)));
  once(dir + ".done", [&](const std::string& done) {
    fs::remove_all(dir);
    {
      rtmp_server server(dir);
      int sessions = 0;
      for (const std::string& c : f.commands) {
        run(tool_command(replaced(with_inputs(c), "{rtmp}", server.url())));
        server.wait_for_sessions(++sessions);
      }
    }
    std::ofstream(done) << commands;
  });
  return dir + "/records";
}

void make_file(const real_file& f, const std::string& part) {
  if (f.writer == "nginx-rtmp") {
    const std::string records = recording(f);
    std::string source;
    if (f.record.rfind("part ", 0) == 0) {
      std::vector<std::string> parts;
      for (const auto& e : fs::directory_iterator(records))
        parts.push_back(e.path().string());
      std::sort(parts.begin(), parts.end());
      const std::size_t n = std::stoul(f.record.substr(5));
      if (n > parts.size())
        throw std::runtime_error("the recording made " + std::to_string(parts.size()) + " parts");
      source = parts[n - 1];
    } else {
      source = records + "/" + f.record;
    }
    fs::copy_file(source, part);
    return;
  }
  for (const std::string& c : f.commands)
    run(tool_command(replaced(with_inputs(c), "{out}", "'" + part + "'")));
}

int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    throw std::runtime_error("no free port on 127.0.0.1");
  close(s);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const real_file& named(const std::string& name) {
  for (const real_file& f : real_files())
    if (f.name == name) return f;
  throw std::logic_error("no real file " + name);
}

}  // namespace

const std::vector<real_file>& real_files() {
  static const std::vector<real_file> all = table();
  return all;
}

const real_file& real_file_named(const std::string& name) {
  return named(name);
}

std::string make_real_file(const std::string& name) {
  const real_file& f = real_file_named(name);
  const std::string path = generated_path("real_" + hash_of(f.record + recipe_of(f)) + "_" + name);
  once(path, [&](const std::string& part) { make_file(f, part); });
  return path;
}

// One process in the foreground (no daemon, no master), so the test holds its pid and nothing
// changes user. Nothing outside the prefix is written: the error log is named on the command
// line, before the configuration is read.
const char* const rtmp_server::configuration = R"(load_module MODULE;
daemon off;
master_process off;
pid nginx.pid;
error_log error.log info;
events { worker_connections 64; }
rtmp {
  access_log off;
  server {
    listen 127.0.0.1:PORT;
    application all { live on; record all; record_path RECORDS; }
    application audio_only { live on; record audio; record_path RECORDS; }
    application append { live on; record all; record_append on; record_path RECORDS; }
    application split {
      live on; record all; record_max_size 64K; record_suffix -%s.flv; record_path RECORDS;
    }
  }
}
)";

rtmp_server::rtmp_server(const std::string& directory) : directory_(directory) {
  fs::create_directories(records());
  const std::string conf_path = directory_ + "/nginx.conf", log = directory_ + "/error.log";
  const std::string pid_file = directory_ + "/nginx.pid";
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    fs::remove(pid_file);
    port_ = free_port();
    std::string conf = replaced(configuration, "MODULE", OSTRANDEL_NGINX_RTMP_MODULE);
    conf = replaced(replaced(conf, "PORT", std::to_string(port_)), "RECORDS", records());
    std::ofstream(conf_path, std::ios::trunc) << conf;
    std::string prefix = directory_ + "/";
    std::vector<std::string> args = {OSTRANDEL_NGINX, "-p", prefix, "-c", conf_path, "-e", log};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Up once it has written its pid file, which nginx does only after binding its port (a
    // server of another test on the same port would accept too); gone when the port was taken
    // after all (it retries the bind for 2.5 s first).
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (slurp(pid_file) == std::to_string(pid) + "\n" && accepts(port_)) {
        pid_ = pid;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) throw std::runtime_error("nginx did not start: " + slurp(log));
}

rtmp_server::~rtmp_server() {
  // A graceful stop first, as an operator does; a hung one is killed.
  kill(pid_, SIGQUIT);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string rtmp_server::url() const {
  return "rtmp://127.0.0.1:" + std::to_string(port_);
}

void rtmp_server::wait_for_sessions(int count) const {
  // The recorder closes a record when its stream is deleted, before the session's
  // "disconnect" line.
  for (int i = 0; i < 1000; ++i) {
    const std::string log = slurp(directory_ + "/error.log");
    int ended = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" disconnect, client:") != std::string::npos) ++ended;
    if (ended >= count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("nginx did not end " + std::to_string(count) + " sessions");
}

}  // namespace ostrandel::testing
