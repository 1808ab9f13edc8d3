#include "component/stream_decoder.h"

#include "component/block_front.h"
#include "component/codec_ids.h"
#include "component/track_information.h"
#include "demux/numbers.h"
#include "host/host_services.h"

namespace ostrandel {
namespace {

// Added as unsigned because signed overflow is undefined; a count past INT32_MAX turns negative
// instead.
std::int32_t wrapping_add(std::int32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}

}  // namespace

bool find_packet_decoder(service_ptr<packet_decoder>& decoder, bool decode_mode,
                         const decoder_setup& setup, abort_callback& abort) {
  service_enumerator<packet_decoder_entry> entries;
  service_ptr<packet_decoder_entry> entry;
  while (entries.next(entry)) {
    if (!entry->accepts_setup(flv_decoder_owner, 0, &setup, sizeof setup)) continue;
    // Only the first entry that accepts is asked; its failure is final.
    entry->instantiate(decoder, decode_mode, flv_decoder_owner, 0, &setup, sizeof setup, abort);
    return true;
  }
  return false;
}

void seek_input(flv_demuxer& d, stream_decoder& decoder, double seconds, abort_callback& abort) {
  const seek_start s = start_seek(d, seconds, abort);
  const std::uint64_t from = d.reader.next_tag_at();
  d.setups.resume_at(from);
  decoder.restart_after_seek(s, d.stream);
  decoder.take_damage_count(d.reader.damage_count());
  // Decoding from the stream's first payload, or a later stretch's, is starting over.
  if (s.stretch_start) decoder.start_over();
}

// The old decoder goes and made_for_ is recorded before the lookup, so a lookup that raises leaves
// no decoder behind. Finding none is an error only for a setup that must play.
void stream_decoder::make(const codec_setup& setup, abort_callback& abort) {
  decoder_.release();
  made_for_ = codec_setup();
  made_for_.copy_from(setup);
  pcm_ = !setup.ex_header() && setup.family == codec_family::pcm;
  if (!setup.played) return;
  char codec_id[codec_id_buffer_size];
  unscramble_codec_id(setup, codec_id);
  const decoder_setup record{codec_id,
                             setup.codec_rate,
                             setup.header_rate,
                             setup.codec_channels,
                             setup.config.size(),
                             setup.config.data()};
  if (!find_packet_decoder(decoder_, decode_mode_, record, abort) && setup.must_play())
    throw exception_io_data();
  if (decoder_ && setup.bits_per_sample > 0)
    decoder_->set_property(decoder_property_bits_per_sample, setup.bits_per_sample, nullptr, 0);
}

void stream_decoder::obtain(const flv_demuxer& d, bool decode_mode, abort_callback& abort) {
  decode_mode_ = decode_mode;
  output_rate_ = d.stream.sample_rate;
  lost_.set_stream(sample_line_of(d.stream));
  serial_ = d.setups.serial();
  make(d.setups.in_force(), abort);
}

void stream_decoder::follow(const flv_demuxer& d, abort_callback& abort) {
  bool changed = false;
  const bool serial_changed = serial_ != d.setups.serial();
  if (serial_changed) {
    // Recorded first: a lookup that raises is not repeated for every packet of the stretch.
    serial_ = d.setups.serial();
    const codec_setup& now = d.setups.in_force();
    changed = !now.same_as(made_for_);
    fresh_measured_ = changed && now.pre_skip > 0 && now.codec_rate == made_for_.codec_rate &&
                      now.codec_channels == made_for_.codec_channels;
    if (changed) make(now, abort);
    fresh_ = changed;
  }
  // A new stretch read on into starts like the stream; one a seek landed in does not.
  if (at_start_ || (changed && !after_seek_)) drop_left_ = d.setups.in_force().pre_skip;
  // Where the stretch's samples lie: behind the pre-skips the whole decode dropped up to it.
  if (at_start_ || after_seek_ || serial_changed) {
    const std::uint32_t skip = pre_skip_through(d.setups);
    trim_.set_pre_skip(skip);
    lost_.set_pre_skip(skip);
  }
  at_start_ = false;
}

bool stream_decoder::decode(const std::uint8_t* data, std::uint32_t size, std::uint64_t tag_end,
                            double tag_ms, double grid_ms, sample_block& out,
                            abort_callback& abort) {
  if (trim_.ends_pre_roll(tag_end))
    decoder_->set_property(decoder_property_pre_roll, 0, nullptr, 0);
  if (fresh_) {
    lost_.new_stretch(fresh_measured_);
    trim_.new_stretch();
  }
  fresh_ = false;
  decoder_->decode(data, size, out, abort);
  damage_.shape(made_for_, data, size, out);
  after_seek_ = false;
  last_tag_ms_ = tag_ms;
  last_grid_ms_ = grid_ms;
  // One window over the block: the leading samples that are not audio, then what lies before
  // a seek's target, counted in what is left.
  const std::uint32_t count = out.sample_count();
  last_lead_ = drop_left_ < count ? drop_left_ : count;
  drop_left_ -= last_lead_;
  const std::uint32_t decoded = count - last_lead_;
  if (decoded != 0) output_rate_ = static_cast<std::int32_t>(out.block_rate());
  const bool trimming = trim_.active();
  const std::uint64_t lost =
      lost_.silence_before(tag_end, tag_ms, decoded, last_lead_, out.block_rate(), grid_ms);
  const std::uint64_t quiet = lost - lost_.unplayed(trim_, tag_end, tag_ms, decoded, last_lead_,
                                                    out.block_rate(), lost, grid_ms);
  const std::uint32_t dropped =
      trim_.to_drop(tag_end, tag_ms, decoded, out.block_rate(), last_lead_, grid_ms);
  drop_front(out, last_lead_ + dropped);
  const std::uint32_t played = decoded - dropped;
  if (!trimming) {
    bytes_fed_ = wrapping_add(bytes_fed_, size);
  } else if (played != 0) {
    bytes_fed_ = wrapping_add(bytes_fed_,
                              static_cast<std::uint32_t>(std::uint64_t{size} * played / decoded));
  }
  if (played == 0) return false;  // the decoder is still filling up, or all of it lies before
  lost_.put_before(out, quiet);
  samples_out_ = wrapping_add(samples_out_, played);
  return true;
}

void stream_decoder::restart_after_seek(const seek_start& s, const stream_description& stream) {
  landed_at_ = s.landing;
  // Decoding starts clean at the seek's first payload as after damage: MP3 frames whose main
  // data lies before it are silent, as the whole decode has them where it passed damage just
  // before. Pre-roll feeds what the target's frame needs; a seek that starts over does not.
  damage_.forget();
  damage_.start();
  lost_.start_seek(s);
  restart_counts();
  at_start_ = false;
  after_seek_ = true;
  drop_left_ = 0;
  trim_.start(s, sample_line_of(stream));
  if (!decoder_) return;
  decoder_->reset();
  if (trim_.in_pre_roll()) decoder_->set_property(decoder_property_pre_roll, 1, nullptr, 0);
}

void stream_decoder::restart_after_damage(const flv_demuxer& d) {
  damage_seen_ = d.reader.damage_count();
  lost_.damage();
  // Damage before anything was decoded since the start or a seek: decoding starts there as it
  // would anyway, as a seek landing after it starts.
  // A decoder just made for a new setup starts clean already, as a seek to that stretch does.
  if (!decoder_ || !damage_.decoded_any() || fresh_) return;
  decoder_->reset();
  damage_.start();
}

void stream_decoder::play_from_start() {
  restart_counts();
  damage_.forget();
  lost_.forget();
  if (decoder_ && trim_.in_pre_roll())
    decoder_->set_property(decoder_property_pre_roll, 0, nullptr, 0);
  trim_.clear();
}

void stream_decoder::restart_counts() noexcept {
  bytes_fed_ = 0;
  samples_out_ = 0;
}

bool stream_decoder::running_bitrate(track_info& info, double& timestamp_delta) {
  if (pcm_) return false;
  // Waits for half a second of output, 22050 samples at 44100 Hz, since the last figure.
  if (samples_out_ < (output_rate_ >> 1)) return false;
  // A decoder reporting a rate of 0 or 1 lets nothing-decoded through; there is no rate then.
  if (samples_out_ <= 0) return false;
  // Bytes times 8 over seconds times 1000, reduced to 125: 8000 bytes over 22050 samples at 44100
  // Hz give 128.
  const double kbps = static_cast<double>(bytes_fed_) * static_cast<double>(output_rate_) /
                      (static_cast<double>(samples_out_) * 125.0);
  set_tech_number(info, "bitrate_dynamic", double_to_int64(kbps + 0.5));
  timestamp_delta = -0.5;
  restart_counts();
  return true;
}

}  // namespace ostrandel
