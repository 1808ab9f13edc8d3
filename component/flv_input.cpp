#include "component/flv_input.h"

#include "component/track_information.h"
#include "demux/audio_packet.h"
#include "demux/numbers.h"
#include "demux/open_stream.h"
#include "demux/seek.h"
#include "demux/tag_reader.h"

namespace ostrandel {
namespace {

// The counters are signed 32-bit and wrap: PCM never reports, so its count of bytes fed only
// ever grows.
std::int32_t wrapping_add(std::int32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}

}  // namespace

template <class Interface>
bool flv_input_base<Interface>::service_query(service_ptr<service_base>& out, const guid& cls) {
  // The decoder answers for both classes, the decoder's own first.
  const bool match =
      (std::is_same_v<Interface, input_decoder> && cls == input_decoder::class_guid) ||
      cls == input_info_reader::class_guid;
  if (!match) return false;
  out = static_cast<service_base*>(this);
  return true;
}

template <class Interface>
std::uint32_t flv_input_base<Interface>::subsong_count() {
  return flv_subsong_count;
}

template <class Interface>
std::uint32_t flv_input_base<Interface>::subsong(std::uint32_t) {
  return 0;
}

template <class Interface>
void flv_input_base<Interface>::fill_track_info(std::uint32_t subsong, track_info& info,
                                                abort_callback& abort) {
  ostrandel::fill_track_info(demuxer, subsong, info, abort);
}

template <class Interface>
filestats flv_input_base<Interface>::file_stats(abort_callback& abort) {
  return read_file_stats(demuxer, abort);
}

template class flv_input_base<input_info_reader>;
template class flv_input_base<input_decoder>;

void flv_input_decoder::start_playback(std::uint32_t subsong, std::uint32_t,
                                       abort_callback& abort) {
  if (subsong != 0) throw exception_io_data();
  // Named but not played: Nellymoser, Speex, ADPCM and the like.
  if (!demuxer.decoder) throw exception_io_unsupported_format();
  // The decoder is not reset, and the seek index keeps what it has.
  reader_rewind_to_first_tag(demuxer, abort);
  demuxer.bytes_fed = 0;
  demuxer.samples_out = 0;
}

bool flv_input_decoder::decode_next(sample_block& out, abort_callback& abort) {
  if (!demuxer.decoder) throw exception_io_unsupported_format();
  const std::uint8_t* data;
  std::uint32_t size;
  while (next_audio_packet(demuxer, data, size, abort)) {
    demuxer.decoder->decode(data, size, out, abort);
    demuxer.bytes_fed = wrapping_add(demuxer.bytes_fed, size);
    const std::uint32_t samples = out.sample_count();
    if (samples == 0) continue;  // the decoder is still filling up
    demuxer.samples_out = wrapping_add(demuxer.samples_out, samples);
    demuxer.sample_rate = static_cast<std::int32_t>(out.block_rate());
    return true;
  }
  return false;
}

void flv_input_decoder::seek_to_time(double seconds, abort_callback& abort) {
  seek_demuxer(demuxer, seconds, abort);
}

bool flv_input_decoder::time_seekable() {
  return demuxer.seek_index && demuxer.file->is_seekable();
}

bool flv_input_decoder::running_bitrate(track_info& info, double& timestamp_delta) {
  flv_demuxer& d = demuxer;
  if (d.sound_format == sound_format_pcm) return false;
  if (d.samples_out < (d.sample_rate >> 1)) return false;
  // A decoder reporting a rate of 0 or 1 lets nothing-decoded through; there is no rate then.
  if (d.samples_out <= 0) return false;
  const double kbps = static_cast<double>(d.bytes_fed) * static_cast<double>(d.sample_rate) /
                      (static_cast<double>(d.samples_out) * 125.0);
  set_tech_number(info, "bitrate_dynamic", double_to_int64(kbps + 0.5));
  timestamp_delta = -0.5;
  d.samples_out = 0;
  d.bytes_fed = 0;
  return true;
}

bool flv_input_decoder::running_track_info(track_info&, double&) {
  return false;
}

void flv_input_decoder::pass_idle(abort_callback& abort) {
  demuxer.file->idle(abort);
}

template <class Flavour, class Interface>
void create_input(service_ptr<Interface>& out, file* hint, const char* path, open_reason reason,
                  abort_callback& abort) {
  service_ptr<Flavour> instance(new Flavour());
  open_stream(instance->demuxer, hint, path, reason, abort);
  out = instance.get();
}

template void create_input<flv_input_info_reader, input_info_reader>(
    service_ptr<input_info_reader>&, file*, const char*, open_reason, abort_callback&);
template void create_input<flv_input_decoder, input_decoder>(service_ptr<input_decoder>&, file*,
                                                             const char*, open_reason,
                                                             abort_callback&);

}  // namespace ostrandel
