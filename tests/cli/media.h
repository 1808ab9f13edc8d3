#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ostrandel::testing {

// One kind of file ffmpeg makes for the tests, three seconds long.
struct media {
  std::string name;
  std::string arguments;  // ffmpeg's, between its inputs and the output
  std::string codec;      // the "codec" the command reports
  bool pcm = false;
  bool with_video = false;
};

// The files the player plays: MP3, AAC (LC, Main, LTP) and PCM (16 and 8 bits), each without
// and with video (H.264 or Sorenson), interleaved as ffmpeg writes them; and AAC at 22.05 kHz.
std::vector<media> played_media();
// ADPCM, Nellymoser, G.711 and Speex at each rate (and channel count) ffmpeg writes them into
// FLV: played by the player's decoders for them, refused for playback by a player without.
std::vector<media> legacy_media();

// Makes the file once per test run; returns its path.
std::string make_media(const media& m);
// One of played_media() by name.
const media& played(const std::string& name);

// Shown by gtest in place of the bytes of a parameter.
inline void PrintTo(const media& m, std::ostream* out) {
  *out << m.name;
}

// gtest's name for a media parameter.
struct media_name {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace ostrandel::testing
