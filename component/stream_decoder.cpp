#include "component/stream_decoder.h"

#include "component/codec_ids.h"
#include "component/track_information.h"
#include "demux/numbers.h"
#include "host/host_services.h"

namespace ostrandel {
namespace {

std::int32_t wrapping_add(std::int32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}

}  // namespace

void find_packet_decoder(service_ptr<packet_decoder>& decoder, bool decode_mode,
                         const decoder_setup& setup, abort_callback& abort) {
  service_enumerator<packet_decoder_entry> entries;
  service_ptr<packet_decoder_entry> entry;
  while (entries.next(entry)) {
    if (!entry->accepts_setup(flv_decoder_owner, 0, &setup, sizeof setup)) continue;
    // Only the first entry that accepts is asked; its failure is final.
    entry->instantiate(decoder, decode_mode, flv_decoder_owner, 0, &setup, sizeof setup, abort);
    return;
  }
  throw exception_io_data();
}

void seek_input(flv_demuxer& d, stream_decoder& decoder, double seconds, abort_callback& abort) {
  decoder.restart_after_seek(start_seek(d, seconds, abort));
}

void stream_decoder::obtain(const stream_description& stream, bool decode_mode,
                            abort_callback& abort) {
  output_rate_ = stream.sample_rate;
  if (!stream.played) return;
  char codec_id[codec_id_buffer_size];
  unscramble_codec_id(stream.family, stream.aac_object_type, codec_id);
  const decoder_setup setup{
      codec_id, stream.codec_rate, stream.header_rate, stream.codec_channels, 0, 0};
  find_packet_decoder(decoder_, decode_mode, setup, abort);
  if (decoder_)
    decoder_->set_property(decoder_property_bits_per_sample, stream.bits_per_sample, nullptr, 0);
}

bool stream_decoder::decode(const std::uint8_t* data, std::uint32_t size, std::uint64_t tag_end,
                            std::uint32_t tag_ms, sample_block& out, abort_callback& abort) {
  if (trim_.ends_pre_roll(tag_end))
    decoder_->set_property(decoder_property_pre_roll, 0, nullptr, 0);
  decoder_->decode(data, size, out, abort);
  const std::uint32_t decoded = out.sample_count();
  if (decoded != 0) output_rate_ = static_cast<std::int32_t>(out.block_rate());
  const bool trimming = trim_.active();
  const std::uint32_t dropped = trim_.to_drop(tag_end, tag_ms, decoded, out.block_rate());
  drop_front(out, dropped);
  const std::uint32_t played = decoded - dropped;
  if (!trimming) {
    bytes_fed_ = wrapping_add(bytes_fed_, size);
  } else if (played != 0) {
    bytes_fed_ = wrapping_add(bytes_fed_,
                              static_cast<std::uint32_t>(std::uint64_t{size} * played / decoded));
  }
  if (played == 0) return false;  // the decoder is still filling up, or all of it lies before
  samples_out_ = wrapping_add(samples_out_, played);
  return true;
}

void stream_decoder::restart_after_seek(const seek_start& s) {
  restart_counts();
  trim_.start(s);
  if (!decoder_) return;
  decoder_->reset();
  if (trim_.in_pre_roll()) decoder_->set_property(decoder_property_pre_roll, 1, nullptr, 0);
}

void stream_decoder::play_from_start() {
  restart_counts();
  if (decoder_ && trim_.in_pre_roll())
    decoder_->set_property(decoder_property_pre_roll, 0, nullptr, 0);
  trim_.clear();
}

void stream_decoder::restart_counts() noexcept {
  bytes_fed_ = 0;
  samples_out_ = 0;
}

bool stream_decoder::running_bitrate(const stream_description& stream, track_info& info,
                                     double& timestamp_delta) {
  if (stream.sound_format == sound_format_pcm) return false;
  if (samples_out_ < (output_rate_ >> 1)) return false;
  // A decoder reporting a rate of 0 or 1 lets nothing-decoded through; there is no rate then.
  if (samples_out_ <= 0) return false;
  const double kbps = static_cast<double>(bytes_fed_) * static_cast<double>(output_rate_) /
                      (static_cast<double>(samples_out_) * 125.0);
  set_tech_number(info, "bitrate_dynamic", double_to_int64(kbps + 0.5));
  timestamp_delta = -0.5;
  restart_counts();
  return true;
}

}  // namespace ostrandel
