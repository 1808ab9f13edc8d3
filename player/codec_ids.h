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

}  // namespace ostrandel::codec_ids
