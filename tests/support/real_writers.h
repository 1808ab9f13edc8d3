#pragma once

// FLV files as real writers make them: GStreamer's flvmux, nginx-rtmp's recorder, ffmpeg, and
// what users do to their files afterwards (`cat` joins, `head -c` cuts). Each file is made at
// test time into the build tree, once per build however many tests ask for it, by the command
// lines written out in real_writers.cpp's table.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ostrandel::testing {

// One file of the table.
struct real_file {
  std::string name;    // its name; the file is "<name>.flv" in the build tree
  std::string writer;  // "gstreamer", "ffmpeg", "nginx-rtmp", "cat", "head" or "dd"
  // Shell commands run in order. {out} is the file to make; {in:NAME} another file of the
  // table, made first. An nginx-rtmp recording runs its commands against a local server:
  // {rtmp} is its rtmp://127.0.0.1:PORT, and the result is the record file `record`.
  std::vector<std::string> commands;
  // nginx-rtmp: which record file is the result: its name, or "part N" for the Nth part of a
  // split in the order they were opened.
  std::string record;
  // Files of the table whose audio plays one after another in this one (a `cat` join, a
  // re-publish appended to the record): each after the first starts a new session here.
  std::vector<std::string> sessions;
  bool with_video = false;
};

inline void PrintTo(const real_file& f, std::ostream* out) {
  *out << f.name;
}

// The whole table, sources of the recordings and joins included.
const std::vector<real_file>& real_files();
// One of them by name; throws std::logic_error for a name not in the table.
const real_file& real_file_named(const std::string& name);
// Makes the file once per build (several test processes asking at once wait for the one that
// makes it) and returns its path; throws std::runtime_error with the command that failed.
std::string make_real_file(const std::string& name);

// A local nginx with the rtmp module, as the tests run it: on 127.0.0.1 at a free port, with
// its prefix, configuration, pid file, logs and records in `directory` (made when missing), in
// the foreground as one process. The destructor stops it and waits for it; it also dies with
// the test process.
class rtmp_server {
 public:
  explicit rtmp_server(const std::string& directory);
  ~rtmp_server();
  rtmp_server(const rtmp_server&) = delete;
  rtmp_server& operator=(const rtmp_server&) = delete;

  std::string url() const;  // rtmp://127.0.0.1:PORT
  std::string records() const { return directory_ + "/records"; }
  // Waits until `count` publishing sessions have ended in all (the recorder has closed their
  // records); throws std::runtime_error after ten seconds.
  void wait_for_sessions(int count) const;

  // The rtmp applications, each recording into records():
  //   all     record all            audio_only  record audio
  //   append  record all, record_append on
  //   split   record all, record_max_size 64K, a file per part: NAME-SECONDS.flv
  static const char* const configuration;

 private:
  std::string directory_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace ostrandel::testing
