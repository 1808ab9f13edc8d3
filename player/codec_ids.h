#pragma once

#include <string_view>

namespace ostrandel::codec_ids {

// The identifier texts the component puts in its setup records, under flv_decoder_owner.
inline constexpr std::string_view pcm = "ostrandel:pcm";
inline constexpr std::string_view mp3 = "ostrandel:mp3";
inline constexpr std::string_view aac_main = "ostrandel:aac-main";
inline constexpr std::string_view aac_lc = "ostrandel:aac-lc";
inline constexpr std::string_view aac_ssr = "ostrandel:aac-ssr";
inline constexpr std::string_view aac_ltp = "ostrandel:aac-ltp";

// Legacy FLV formats beyond those: the record's rate (Nellymoser's 16 or 8 kHz, or the tag's)
// and channel count are what the decoder must be told, as their packets do not say.
inline constexpr std::string_view adpcm = "ostrandel:adpcm";
inline constexpr std::string_view nellymoser = "ostrandel:nellymoser";
inline constexpr std::string_view alaw = "ostrandel:alaw";
inline constexpr std::string_view mulaw = "ostrandel:mulaw";
inline constexpr std::string_view speex = "ostrandel:speex";

// Enhanced FLV tracks, named by their Matroska codec IDs as other packet decoders know them;
// the record's private data is the codec's configuration from the SequenceStart.
inline constexpr std::string_view opus = "A_OPUS";          // OpusHead, or none for stereo
inline constexpr std::string_view flac = "A_FLAC";          // STREAMINFO
inline constexpr std::string_view ac3 = "A_AC3";            // none needed
inline constexpr std::string_view eac3 = "A_EAC3";          // none needed
inline constexpr std::string_view aac_track = "A_AAC";      // AudioSpecificConfig
inline constexpr std::string_view mp3_track = "A_MPEG/L3";  // none needed

}  // namespace ostrandel::codec_ids
