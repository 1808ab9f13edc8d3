#pragma once

#include <cstddef>
#include <cstdint>

// The seam between the command and its WAV library (libostrandel_wav.so, on libsndfile), which
// the command loads only when decode first writes: libsndfile starts MP3, FLAC, Vorbis and Opus
// libraries with it, which the other commands never need. Plain C types and status codes cross
// it; a failure's reason comes back as text in the caller's buffer.
extern "C" {

struct ostrandel_wav_file;

struct ostrandel_wav_functions {
  std::uint32_t version;  // ostrandel_wav_version
  // Null on failure. `s16` chooses 16-bit PCM over 32-bit float samples. `expected_frames`
  // (0: not known) is how many frames are likely to come, for the room made for them ahead.
  ostrandel_wav_file* (*open)(const char* path, std::uint32_t rate, std::uint32_t channels, int s16,
                              std::uint64_t expected_frames, char* reason, std::size_t reason_size);
  // Zero when every frame was written.
  int (*write_float)(ostrandel_wav_file* file, const float* samples, std::uint32_t frames,
                     char* reason, std::size_t reason_size);
  int (*write_s16)(ostrandel_wav_file* file, const std::int16_t* samples, std::uint32_t frames,
                   char* reason, std::size_t reason_size);
  // The offset in the file at which the first frame goes, the writes going on one after
  // another from there; UINT64_MAX where it is not known.
  std::uint64_t (*first_frame_offset)(const ostrandel_wav_file* file);
  // Finishes and frees the file; zero when it was finished.
  int (*close)(ostrandel_wav_file* file);
};

inline constexpr std::uint32_t ostrandel_wav_version = 3;
inline constexpr const char* ostrandel_wav_entry_name = "ostrandel_wav_entry";

// The library's one export.
using ostrandel_wav_entry_function = const ostrandel_wav_functions* (*)();
}
