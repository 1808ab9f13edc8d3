/*
 * Describes short FLV files as ffmpeg arguments paired with what a test should expect of them, and
 * has them made on request. arguments() composes the command text, with_and_without_video() turns
 * one audio encoding into two entries, and played_media() and legacy_media() collect the lists.
 * Building a list runs nothing: ffmpeg comes in when make_media() is given an entry. Tests that
 * need one particular file get its entry from played(), which searches the first list only.
 */
#include "tests/cli/media.h"

#include <stdexcept>

#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

// Text, because it is pasted into the arguments. The info tests expect "length: 3 s" and "duration
// = 3", so they must change along with it.
constexpr const char* seconds = "3";

// Audio inputs first, then the video input when there is one. Stereo files get one tone per
// channel, so that swapped channels show.
std::string arguments(bool stereo, const std::string& audio_codec, const char* video_codec) {
  std::string a;
  // Counts the audio inputs, which is also the index of the video input added after them: 1 for
  // mono, 2 for stereo.
  int inputs = 0;
  if (stereo) {
    a = std::string("-f lavfi -i sine=frequency=440:duration=") + seconds +
        " -f lavfi -i sine=frequency=660:duration=" + seconds;
    inputs = 2;
  } else {
    a = std::string("-f lavfi -i sine=frequency=440:duration=") + seconds;
    inputs = 1;
  }
  if (video_codec) a += std::string(" -f lavfi -i testsrc=size=64x48:rate=15:duration=") + seconds;
  if (stereo)
    a += " -filter_complex [0:a][1:a]amerge=inputs=2[a] -map [a]";
  else
    a += " -map 0:a";
  if (video_codec) {
    a += " -map " + std::to_string(inputs) + ":v -c:v " + video_codec;
    // testsrc makes RGB frames, for which libx264 would otherwise choose a 4:4:4 format.
    if (std::string(video_codec) == "libx264") a += " -preset ultrafast -pix_fmt yuv420p";
  }
  // The codec options come after the last -i, since ffmpeg applies options to the next file named
  // and these are for the output.
  return a + " " + audio_codec;
}

std::vector<media> with_and_without_video(const std::string& name, bool stereo,
                                          const std::string& codec_args, const std::string& codec,
                                          bool pcm, const char* video_codec) {
  // The two entries share their audio arguments and expected codec, and differ in name, video and
  // the last flag.
  return {{name, arguments(stereo, codec_args, nullptr), codec, pcm, false},
          {name + "_video", arguments(stereo, codec_args, video_codec), codec, pcm, true}};
}

}  // namespace

std::vector<media> played_media() {
  std::vector<media> all;
  const auto add = [&](std::vector<media> two) { all.insert(all.end(), two.begin(), two.end()); };
  add(with_and_without_video("mp3_stereo", true, "-c:a libmp3lame -ar 44100 -b:a 128k", "MP3",
                             false, "flv1"));
  add(with_and_without_video("mp3_mono_22k", false, "-c:a libmp3lame -ar 22050", "MP3", false,
                             "libx264"));
  add(with_and_without_video("aac_lc", true, "-c:a aac -ar 44100", "AAC", false, "libx264"));
  // FLV's tag header can only say 44.1 kHz for AAC: the rate shown comes from the decoder.
  all.push_back({"aac_lc_mono_22k", arguments(false, "-c:a aac -ar 22050", nullptr), "AAC"});
  add(with_and_without_video("aac_main", false, "-c:a aac -profile:a aac_main -ar 44100", "AAC",
                             false, "flv1"));
  // ffmpeg's AAC encoder treats LTP as experimental and refuses it without -strict -2.
  add(with_and_without_video("aac_ltp", false, "-c:a aac -strict -2 -profile:a aac_ltp -ar 44100",
                             "AAC", false, "libx264"));
  add(with_and_without_video("pcm16", true, "-c:a pcm_s16le -ar 44100", "PCM", true, "flv1"));
  add(with_and_without_video("pcm8", false, "-c:a pcm_u8 -ar 22050", "PCM", true, "libx264"));
  return all;
}

std::vector<media> legacy_media() {
  std::vector<media> all;
  for (const char* rate : {"11025", "22050", "44100"}) {
    // The first two digits, so 11025 gives "11k". This holds for five-digit rates only: 8000 would
    // give "80k", and the Nellymoser names below use the full rate.
    const std::string k = std::string(rate).substr(0, 2) + "k";
    all.push_back({"adpcm_" + k,
                   arguments(false, std::string("-c:a adpcm_swf -ar ") + rate, nullptr), "ADPCM"});
    all.push_back({"adpcm_stereo_" + k,
                   arguments(true, std::string("-c:a adpcm_swf -ar ") + rate, nullptr), "ADPCM"});
  }
  all.push_back({"adpcm_22k_video", arguments(false, "-c:a adpcm_swf -ar 22050", "flv1"), "ADPCM",
                 false, true});
  // 16 and 8 kHz have SoundFormats of their own, the others the rate bits.
  for (const char* rate : {"8000", "11025", "16000", "22050", "44100"})
    all.push_back({std::string("nellymoser_") + rate,
                   arguments(false, std::string("-c:a nellymoser -ar ") + rate, nullptr),
                   "Nellymoser"});
  // G.711 is 8 kHz, and has no name here.
  all.push_back({"alaw", arguments(false, "-c:a pcm_alaw -ar 8000", nullptr), ""});
  // The empty codec is what tells the info test to expect no `codec` field.
  all.push_back({"mulaw", arguments(false, "-c:a pcm_mulaw -ar 8000", nullptr), ""});
  all.push_back({"speex", arguments(false, "-c:a libspeex -ar 16000", nullptr), "Speex"});
  return all;
}

// The file name comes from the entry's name alone, so names must be distinct across both lists.
std::string make_media(const media& m) {
  return make_with_ffmpeg("cli_" + m.name + ".flv", m.arguments);
}

// The list is built on the first call and kept until the program ends, so the returned reference
// stays valid. Names from legacy_media(), such as "speex", are not found and throw.
const media& played(const std::string& name) {
  static const std::vector<media> all = played_media();
  for (const auto& m : all)
    if (m.name == name) return m;
  throw std::logic_error("no media " + name);
}

}  // namespace ostrandel::testing
