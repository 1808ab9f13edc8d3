#include "component/track_information.h"

#include <cmath>
#include <cstdio>

#include "component/live_stream.h"
#include "demux/audio_bytes.h"
#include "demux/numbers.h"
#include "demux/script_data.h"
#include "demux/stream_length.h"

namespace ostrandel {
namespace {

// Signed 32-bit arithmetic that wraps instead of overflowing.
std::int32_t wrapping_product(std::int32_t a, std::int32_t b, std::int32_t c) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b) *
                                   static_cast<std::uint32_t>(c));
}

// A "bitrate" the script set that is no rate: audiodatarate 0, negative or not a number.
bool no_rate_text(const char* text) {
  return text && !(text[0] >= '1' && text[0] <= '9');
}

std::int64_t average_kbps(flv_demuxer& d, double seconds, abort_callback& abort) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
  const std::uint64_t bytes = audio_payload_bytes(d, average_rate_walk_bytes, abort);
  return double_to_int64(static_cast<double>(bytes) * 8 / seconds / 1000 + 0.5);
}

// "1: AAC, 2: Opus": each track's id and codec, a FourCC of no codec named here as its text.
void list_other_tracks(const stream_description& s, track_info& info) {
  if (s.other_track_count == 0) return;
  char text[listed_tracks_max * 16];
  std::size_t at = 0;
  for (std::uint32_t k = 0; k < s.other_track_count; ++k) {
    const ex_track_name& t = s.other_tracks[k];
    char fourcc[5] = {};
    const char* name = ex_codec_name(t.fourcc);
    if (!name) {
      for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>(t.fourcc >> (24 - 8 * i));
        fourcc[i] = c >= 0x20 && c < 0x7F ? c : '?';
      }
      name = fourcc;
    }
    at += static_cast<std::size_t>(std::snprintf(text + at, sizeof text - at, "%s%u: %s",
                                                 k ? ", " : "", unsigned{t.id}, name));
  }
  info.set_tech_field("other_tracks", text);
}

}  // namespace

taken_length take_length(bool metadata_gave, double metadata_seconds, const tags_length& tags) {
  if (!(tags.seconds > 0))
    return metadata_gave ? taken_length{metadata_seconds, length_source_metadata} : taken_length{};
  if (!metadata_gave || std::fabs(metadata_seconds - tags.seconds) > length_disagreement_seconds)
    return {tags.seconds, length_source_tags};
  const double frame = tags.last_frame_s, past = tags.seconds - metadata_seconds;
  // A last frame within the millisecond the stamps are rounded to (ffmpeg's PCM ends on 16
  // samples) leaves nothing to tell apart.
  if (frame > 0 && std::fabs(metadata_seconds - tags.last_stamp_s) <= stamp_agreement_seconds &&
      past > stamp_agreement_seconds && past >= frame - stamp_agreement_seconds && past < 2 * frame)
    return {tags.seconds, length_source_tags, true};
  return {metadata_seconds, length_source_metadata};
}

void set_tech_number(track_info& info, const char* name, std::int64_t value) {
  char text[decimal_text_size];
  decimal_text(value, text);
  info.set_tech_field(name, text);
}

void fill_track_info(flv_demuxer& d, const stream_decoder& decoder, tags_length_cache& length,
                     std::uint32_t subsong, track_info& info, abort_callback& abort) {
  if (subsong != 0) throw exception_io_data();
  if (is_live_stream(d, abort)) {
    // A stream has no length: a duration its script gives is 0 or a placeholder, and its tail
    // is never looked at.
    parse_script_metadata(d, info);
    info.set_track_length(0);
    length.source = length_source_none;
  } else {
    // Pipes, live recorders and crashed recorders leave no usable duration; joins and cuts one
    // that is wrong.
    const bool metadata_gave = parse_script_metadata(d, info);
    if (!length.done) {
      length.tags = length_and_last_frame(d, abort);
      length.done = true;
    }
    const taken_length taken = take_length(metadata_gave, info.track_length(), length.tags);
    length.source = taken.source;
    if (taken.source == length_source_tags &&
        (metadata_gave || taken.seconds > info.track_length()))
      info.set_track_length(taken.seconds);
  }
  const stream_description& s = d.stream;
  if (s.is_ex_header()) {
    // Enhanced FLV: what the SequenceStart (or the first frame) said, and nothing where it said
    // nothing; once decoding has begun, the rate the decoder produces.
    const std::int32_t rate = decoder.output_rate();
    if (rate > 0) set_tech_number(info, "samplerate", rate);
    if (s.channels > 0) set_tech_number(info, "channels", s.channels);
    if (s.setup.family == codec_family::flac && s.bits_per_sample > 0) {
      set_tech_number(info, "bitspersample", s.bits_per_sample);
      info.set_tech_field("encoding", "lossless");
    }
    if (s.codec) info.set_tech_field("codec", s.codec);
    list_other_tracks(s, info);
    if (decoder) decoder.get().describe(info);
    return;
  }
  // Once decoding has begun, the rate the decoder produces.
  const std::int32_t rate = decoder.output_rate();
  set_tech_number(info, "samplerate", rate);
  set_tech_number(info, "channels", s.channels);

  if (!s.codec) return;
  if (s.is_pcm()) {
    // Replaces a "bitrate" the script data may have set.
    set_tech_number(info, "bitrate", wrapping_product(s.channels, rate, s.bits_per_sample) / 1000);
    set_tech_number(info, "bitspersample", s.bits_per_sample);
    info.set_tech_field("encoding", "lossless");
  } else if (no_rate_text(info.tech_field("bitrate"))) {
    if (!length.rate_done) {
      length.average_kbps = average_kbps(d, info.track_length(), abort);
      length.rate_done = true;
    }
    if (length.average_kbps > 0) set_tech_number(info, "bitrate", length.average_kbps);
  }
  info.set_tech_field("codec", s.codec);
  if (decoder) decoder.get().describe(info);
}

filestats read_file_stats(const flv_demuxer& d, abort_callback& abort) {
  file& f = d.reader.source();
  const std::uint64_t size = f.file_size(abort);
  return {size, f.modified_time(abort)};
}

}  // namespace ostrandel
