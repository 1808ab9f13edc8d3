#pragma once

#include <cstddef>
#include <cstdint>

// The seam between the player and its libavcodec library (libostrandel_lavc.so), which the
// player loads only when a decoder first has to decode: reading track information of an MP3
// or PCM file then starts no decoding library. Plain C types and status codes cross it, no
// exceptions, so that either side may be built on its own.
extern "C" {

struct ostrandel_lavc_stream;

// Each names one libavcodec decoder, the one ffmpeg itself picks for the codec.
enum ostrandel_lavc_codec : int {
  ostrandel_lavc_mp3 = 1,  // mp3float
  ostrandel_lavc_aac = 2,
  ostrandel_lavc_adpcm_swf = 3,
  ostrandel_lavc_nellymoser = 4,
  ostrandel_lavc_alaw = 5,
  ostrandel_lavc_mulaw = 6,
  ostrandel_lavc_speex = 7,  // libavcodec's own, not libspeex
  ostrandel_lavc_opus = 8,   // libavcodec's own; gives the pre-skip samples too
  ostrandel_lavc_flac = 9,
  ostrandel_lavc_ac3 = 10,
  ostrandel_lavc_eac3 = 11,
};

enum ostrandel_lavc_status : int {
  ostrandel_lavc_ok = 0,
  ostrandel_lavc_unsupported = 1,  // libavcodec has no such decoder
  ostrandel_lavc_invalid = 2,      // the decoder refused its configuration, or a sample format
  ostrandel_lavc_no_memory = 3,
};

// What libavcodec learned of an AAC stream beyond its object type.
enum ostrandel_lavc_aac_extension : int {
  ostrandel_lavc_aac_plain = 0,
  ostrandel_lavc_aac_he = 1,     // SBR
  ostrandel_lavc_aac_he_v2 = 2,  // SBR and parametric stereo
};

// Interleaved float samples, valid until the next call on the same stream.
struct ostrandel_lavc_samples {
  const float* data;
  std::uint32_t frames;
  std::uint32_t rate;
  std::uint32_t channels;
};

// What a decoder is opened with. Formats whose packets do not say their rate and channel
// count (ADPCM, Nellymoser, G.711, Speex) need them here; 0 leaves them to the stream.
struct ostrandel_lavc_config {
  const std::uint8_t* extradata;
  std::size_t extradata_size;
  std::uint32_t sample_rate;
  std::uint32_t channels;
};

struct ostrandel_lavc_functions {
  std::uint32_t version;  // ostrandel_lavc_version
  int (*open)(int codec, const ostrandel_lavc_config* config, ostrandel_lavc_stream** out);
  void (*close)(ostrandel_lavc_stream* stream);
  // A new context, as after opening.
  int (*reset)(ostrandel_lavc_stream* stream);
  // Decodes one payload; a payload the decoder finds invalid yields no frames and "ok".
  int (*decode)(ostrandel_lavc_stream* stream, const void* data, std::size_t size,
                ostrandel_lavc_samples* out);
  // The AAC extension the decoder found so far.
  int (*aac_extension)(const ostrandel_lavc_stream* stream);
};

inline constexpr std::uint32_t ostrandel_lavc_version = 2;
inline constexpr const char* ostrandel_lavc_entry_name = "ostrandel_lavc_entry";

// The library's one export.
using ostrandel_lavc_entry_function = const ostrandel_lavc_functions* (*)();
}
