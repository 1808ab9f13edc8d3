#pragma once

#include <cstdint>

#include "component/stream_decoder.h"
#include "demux/flv_demuxer.h"
#include "demux/stream_length.h"
#include "host/input.h"
#include "host/length_source.h"

namespace ostrandel {

// One FLV file holds one track.
inline constexpr std::uint32_t flv_subsong_count = 1;

// What track information takes from the tags, looked for once per instance when it is first
// asked for: the length (0 when there is none) and the average bitrate in kbit/s (0 when there
// is none); and where the length last given came from.
struct tags_length_cache {
  bool done = false;
  tags_length tags;
  bool rate_done = false;
  std::int64_t average_kbps = 0;
  std::uint32_t source = length_source_none;
};

// The length a track shows and where it came from. A duration in the metadata stands unless
// the tags' length (0 when there is none) differs from it by more than a second: a `cat` join
// whose first recording's metadata speaks for it alone, a recording cut short before its
// writer came back to the header. Nor does it stand where it is the last frame's tag's time
// (within a millisecond) and the tags' length is longer by about that frame's own duration
// (more than a millisecond, at least the frame less one, and under two frames): a writer that
// left the last frame out (GStreamer's flvmux). Without one, the tags' length.
struct taken_length {
  double seconds = 0;
  std::uint32_t source = length_source_none;
  bool last_frame_left_out = false;  // why the tags' length was taken within a second
};
inline constexpr double length_disagreement_seconds = 1.0;
inline constexpr double stamp_agreement_seconds = 0.001;
taken_length take_length(bool metadata_gave, double metadata_seconds, const tags_length& tags);

// How far into the file the count of audio bytes for an average bitrate walks; past it, the
// count of that stretch stands for the whole file.
inline constexpr std::uint64_t average_rate_walk_bytes = std::uint64_t{4} << 20;

// The track's length and metadata from the script data, then its technical fields, then what
// the decoder adds. Only subsong 0 exists. The length is the one take_length chooses between
// the script's and the tags'; when the script gives an audiodatarate of 0 (VBR, remuxes), the
// bitrate is the average of the audio bytes over the length. Each is looked for once per
// instance; that is the only file access here.
void fill_track_info(flv_demuxer& d, const stream_decoder& decoder, tags_length_cache& length,
                     std::uint32_t subsong, track_info& info, abort_callback& abort);

filestats read_file_stats(const flv_demuxer& d, abort_callback& abort);

// Sets a technical field to the decimal text of a signed 64-bit value.
void set_tech_number(track_info& info, const char* name, std::int64_t value);

}  // namespace ostrandel
