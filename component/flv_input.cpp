#include "component/flv_input.h"

#include "demux/audio_packet.h"
#include "demux/seek.h"

namespace ostrandel {
namespace {

// The instance's answer to where its length came from: an object of its own, since services
// have one interface each, holding the instance while it is held.
class length_source_answer final : public counted<length_source_answer, track_length_source> {
 public:
  length_source_answer(service_base* instance, const tags_length_cache& cache)
      : instance_(instance), cache_(cache) {}
  std::uint32_t source() override { return cache_.source; }

 private:
  service_ptr<service_base> instance_;
  const tags_length_cache& cache_;
};

// Where the block just made starts on the stream's time line, where silence for time damage
// took stands at its front: that much before the payload whose samples come after it.
void place_block_after_silence(running_metadata& running, const stream_decoder& decoder,
                               const sample_block& out) {
  const std::uint64_t silence = decoder.silence_ahead();
  if (silence == 0 || out.block_rate() == 0) return;
  running.block_begins(decoder.last_tag_ms() -
                       static_cast<double>(silence) * 1000.0 / out.block_rate());
}

}  // namespace

template <class Interface>
bool flv_input_base<Interface>::service_query(service_ptr<service_base>& out, const guid& cls) {
  if (cls == track_length_source::class_guid) {
    out = static_cast<service_base*>(new length_source_answer(this, tags_length));
    return true;
  }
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
  ostrandel::fill_track_info(demuxer, decoder, tags_length, subsong, info, abort);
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
  // Named but not played: formats the player has no decoder for.
  if (!decoder) throw exception_io_unsupported_format();
  // The decoder is not reset, and the seek index keeps what it has.
  demuxer.reader.rewind_to_first_tag(abort);
  demuxer.setups.resume_at(demuxer.reader.next_tag_at());
  decoder.play_from_start();
  decoder.start_over();
  running_.forget(demuxer);
  demuxer.news.watching = true;
  decoder.take_damage_count(demuxer.reader.damage_count());
  refusals_.start();
}

bool flv_input_decoder::decode_next(sample_block& out, abort_callback& abort) {
  if (decoder.next_silence(out)) {
    place_block_after_silence(running_, decoder, out);
    return true;
  }
  audio_packet packet;
  const tag_reader& reader = demuxer.reader;
  bool first = true;
  while (next_audio_packet(demuxer, packet, abort)) {
    if (first) running_.block_begins(packet_ms(packet));
    first = false;
    running_.take(demuxer, packet_ms(packet));
    // The format may change between blocks: a decoder for the new one first.
    decoder.follow(demuxer, abort);
    if (!decoder) throw exception_io_unsupported_format();
    if (reader.damage_count() != decoder.damage_seen()) decoder.restart_after_damage(demuxer);
    // The tag just read ends where the next record begins.
    // A ModEx timestamp offset places the packet's samples finer than the tag's milliseconds.
    try {
      const bool played = decoder.decode(packet.data, packet.size, reader.next_tag_at(),
                                         packet_ms(packet), packet.grid_ms, out, abort);
      refusals_.accepted();
      if (played) {
        place_block_after_silence(running_, decoder, out);
        return true;
      }
    } catch (const exception_io_data& e) {
      // Damage inside a payload: passed over, and the decoder starts clean after it. One that
      // refuses every payload from there on says why it stops.
      refusals_.refused(e);
      decoder.restart_after_damage(demuxer);
    }
  }
  refusals_.at_end();
  return false;
}

void flv_input_decoder::seek_to_time(double seconds, abort_callback& abort) {
  seek_input(demuxer, decoder, seconds, abort);
  running_.forget(demuxer);
  refusals_.start();
}

bool flv_input_decoder::time_seekable() {
  return demuxer_seekable(demuxer);
}

bool flv_input_decoder::running_bitrate(track_info& info, double& timestamp_delta) {
  return decoder.running_bitrate(info, timestamp_delta);
}

bool flv_input_decoder::running_track_info(track_info& info, double& timestamp_delta) {
  return running_.report(info, timestamp_delta);
}

void flv_input_decoder::pass_idle(abort_callback& abort) {
  demuxer.reader.source().idle(abort);
}

template <class Flavour, class Interface>
void create_input(service_ptr<Interface>& out, file* hint, const char* path, open_reason reason,
                  abort_callback& abort) {
  service_ptr<Flavour> instance(new Flavour());
  open_input(instance->demuxer, instance->decoder, hint, path, reason, abort);
  out = instance.get();
}

template void create_input<flv_input_info_reader, input_info_reader>(
    service_ptr<input_info_reader>&, file*, const char*, open_reason, abort_callback&);
template void create_input<flv_input_decoder, input_decoder>(service_ptr<input_decoder>&, file*,
                                                             const char*, open_reason,
                                                             abort_callback&);

}  // namespace ostrandel
