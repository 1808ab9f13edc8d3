#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace ostrandel::testing {

// A program run in the background for a test's length, ended by its process id.
class background {
 public:
  explicit background(std::vector<std::string> args);
  ~background();
  background(const background&) = delete;
  background& operator=(const background&) = delete;

 private:
  pid_t pid_ = -1;
};

// node-media-server, from the npm registry at a pinned version, installed once into the build
// tree, on free ports; its HTTP-FLV streams at http_url("/live/NAME.flv").
class media_server {
 public:
  static constexpr const char* version = "4.4.3";
  media_server();

  std::uint16_t rtmp_port() const noexcept { return rtmp_; }
  std::uint16_t http_port() const noexcept { return http_; }
  std::string rtmp_url(const std::string& path) const;

 private:
  std::uint16_t rtmp_, http_, rtmps_, https_;
  background process_;
};

// ffmpeg publishing each file in turn at its real rate to `url`, each with its title, in a
// thread of its own: a publisher restarted with each new recording. Joined at destruction.
class restarting_publisher {
 public:
  restarting_publisher(std::vector<std::pair<std::string, std::string>> files_and_titles,
                       std::string url);
  ~restarting_publisher();
  restarting_publisher(const restarting_publisher&) = delete;
  restarting_publisher& operator=(const restarting_publisher&) = delete;

 private:
  std::thread thread_;
};

}  // namespace ostrandel::testing
