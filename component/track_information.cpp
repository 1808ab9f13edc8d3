#include "component/track_information.h"

#include "demux/ex_audio.h"
#include "demux/flv_format.h"
#include "demux/numbers.h"
#include "demux/script_data.h"
#include "demux/stream_length.h"

namespace ostrandel {
namespace {

// Signed 32-bit arithmetic that wraps instead of overflowing: the rate comes from a decoder.
std::int32_t wrapping_product(std::int32_t a, std::int32_t b, std::int32_t c) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b) *
                                   static_cast<std::uint32_t>(c));
}

}  // namespace

void set_tech_number(track_info& info, const char* name, std::int64_t value) {
  char text[decimal_text_size];
  decimal_text(value, text);
  info.set_tech_field(name, text);
}

void fill_track_info(flv_demuxer& d, std::uint32_t subsong, track_info& info,
                     abort_callback& abort) {
  if (subsong != 0) throw exception_io_data();
  if (!parse_script_metadata(d, info)) {
    // Pipes, live recorders and crashed recorders leave no usable duration.
    if (!d.tags_length_done) {
      d.tags_length = length_from_tags(d, abort);
      d.tags_length_done = true;
    }
    if (d.tags_length > info.track_length()) info.set_track_length(d.tags_length);
  }
  if (d.sound_format == sound_format_ex_header) {
    // Enhanced FLV: what the SequenceStart said, and nothing where it said nothing.
    if (d.sample_rate > 0) set_tech_number(info, "samplerate", d.sample_rate);
    if (d.channels > 0) set_tech_number(info, "channels", d.channels);
    if (const char* codec = ex_codec_name(d.ex_fourcc)) info.set_tech_field("codec", codec);
    return;
  }
  set_tech_number(info, "samplerate", d.sample_rate);
  set_tech_number(info, "channels", d.channels);

  const char* codec = codec_name(d.sound_format);
  if (!codec) return;
  if (d.sound_format == sound_format_pcm) {
    // Replaces a "bitrate" the script data may have set.
    set_tech_number(info, "bitrate",
                    wrapping_product(d.channels, d.sample_rate, d.bits_per_sample) / 1000);
    set_tech_number(info, "bitspersample", d.bits_per_sample);
    info.set_tech_field("encoding", "lossless");
  }
  info.set_tech_field("codec", codec);
  if (d.decoder) d.decoder->describe(info);
}

filestats read_file_stats(const flv_demuxer& d, abort_callback& abort) {
  const std::uint64_t size = d.file->file_size(abort);
  return {size, d.file->modified_time(abort)};
}

}  // namespace ostrandel
