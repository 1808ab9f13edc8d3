#pragma once

#include <cstdint>

#include "component/damage_restart.h"
#include "component/lost_time.h"
#include "component/seek_trim.h"
#include "demux/flv_demuxer.h"
#include "host/decoder_setup.h"
#include "host/packet_decoder.h"

namespace ostrandel {

// Fills `decoder` from the first packet-decoder entry that accepts `setup`; false when none
// does.
bool find_packet_decoder(service_ptr<packet_decoder>& decoder, bool decode_mode,
                         const decoder_setup& setup, abort_callback& abort);

// The player's packet decoder for the stretch of the stream being read, and the counts the
// running bitrate is made of.
class stream_decoder {
 public:
  // For the setup in force in `d` (after the opening, the stream's), finds a decoder through
  // the player's packet-decoder entries and tells it the bits per sample; a format that is not
  // played gets none. When no entry accepts, FLV's PCM, MP3 and AAC raise exception_io_data;
  // the other formats are left without a decoder, as by a player without theirs.
  void obtain(const flv_demuxer& d, bool decode_mode, abort_callback& abort);
  // Before each packet: when the setup in force in `d` is no longer the one the decoder was
  // made for, a decoder for it takes the old one's place (or none, as obtain leaves it).
  void follow(const flv_demuxer& d, abort_callback& abort);

  explicit operator bool() const noexcept { return static_cast<bool>(decoder_); }
  packet_decoder& get() const noexcept { return *decoder_; }

  // Decodes one payload, that of the tag whose record ends at `tag_end` with stream time
  // `tag_ms`, into `out`; true when samples are left. Samples the setup says are not audio
  // (Opus's pre-skip) are dropped from the start of the stream and of each new stretch read on
  // into, and what lies before a seek's target (seek_trim). Only what is played counts for the
  // running bitrate: of a payload, the share of its samples.
  // `grid_ms` is where the payload's stretch lays its frame grid (flv_tag::grid_ms).
  bool decode(const std::uint8_t* data, std::uint32_t size, std::uint64_t tag_end, double tag_ms,
              double grid_ms, sample_block& out, abort_callback& abort);
  // After damage the time it took is silence before the next payload's samples (lost_time),
  // so that the block `decode` made may hold silence alone: the next blocks until the payload's
  // samples come, one a call, before any packet is read. False when none waits.
  bool next_silence(sample_block& out) { return lost_.next_block(out); }
  // The samples of silence at the front of the last block made.
  std::uint64_t last_silence() const noexcept { return lost_.last_silence(); }
  // The samples of silence from the front of the last block made to the samples of the payload
  // last given to `decode`.
  std::uint64_t silence_ahead() const noexcept { return lost_.silence_ahead(); }
  // The stream time and grid `decode` was last given, and how many leading samples it dropped
  // then.
  double last_tag_ms() const noexcept { return last_tag_ms_; }
  double last_grid_ms() const noexcept { return last_grid_ms_; }
  std::uint32_t last_lead() const noexcept { return last_lead_; }
  // Forgets the decoder's state and what the running bitrate counted, then plays from where
  // `s` says in `stream`, telling the decoder when pre-roll payloads follow.
  void restart_after_seek(const seek_start& s, const stream_description& stream);
  // Plays every sample from here on; the decoder keeps its state.
  void play_from_start();
  // The record of the tag the last seek landed on (demux/seek.h), before any pre-roll.
  std::uint64_t landed_at() const noexcept { return landed_at_; }
  // Restarts the running bitrate's counts; the decoder keeps its state.
  void restart_counts() noexcept;
  // Where the reader passed damage since the last payload (its count of damage moved on from
  // `seen`), or the decoder refused the last payload: the decoder starts clean, and what it
  // decodes of frames that reach back before that point is not played.
  void restart_after_damage(const flv_demuxer& d);
  // The reader's count of damage this decoder has started clean after, or taken as its start.
  std::uint32_t damage_seen() const noexcept { return damage_seen_; }
  void take_damage_count(std::uint32_t count) noexcept { damage_seen_ = count; }
  // Playback starts again at the stream's first packet: its leading samples are dropped again.
  void start_over() noexcept {
    at_start_ = true;
    damage_.forget();
  }

  std::int32_t bytes_fed() const noexcept { return bytes_fed_; }
  std::int32_t samples_out() const noexcept { return samples_out_; }
  // The stream's rate until the decoder has produced a block, then that block's rate.
  std::int32_t output_rate() const noexcept { return output_rate_; }

  // The bitrate of what was decoded since the last report, once half a second of it has come.
  // PCM never reports.
  bool running_bitrate(track_info& info, double& timestamp_delta);

 private:
  void make(const codec_setup& setup, abort_callback& abort);

  service_ptr<packet_decoder> decoder_;
  bool decode_mode_ = false;
  std::uint32_t serial_ = 0;  // of the setup in force when the decoder was last looked at
  // What it was made for: a seek's walk moves the setup in force on and back, and landing in
  // the same setup asks for no new decoder.
  codec_setup made_for_;
  bool pcm_ = false;
  // Leading samples: the next packet is the stream's first, or a seek came before it; how many
  // samples per channel are still to drop.
  bool at_start_ = true;
  bool after_seek_ = false;
  std::uint32_t drop_left_ = 0;
  // Signed 32-bit and wrapping: PCM never reports, so its count of bytes fed only ever grows.
  std::int32_t bytes_fed_ = 0;
  std::int32_t samples_out_ = 0;
  // The rate of the blocks the decoder last produced, which the samples are counted in.
  std::int32_t output_rate_ = 0;
  seek_trim trim_;
  damage_restart damage_;
  lost_time lost_;
  bool fresh_ = false;  // the decoder was made for the next payload's setup
  // That setup drops a pre-skip in the rate and channels of the one before (lost_time).
  bool fresh_measured_ = false;
  std::uint32_t damage_seen_ = 0;
  std::uint64_t landed_at_ = 0;
  double last_tag_ms_ = 0;
  double last_grid_ms_ = 0;
  std::uint32_t last_lead_ = 0;
};

// Moves playback to `seconds`: the reader to where decoding must start (component/seek_start.h),
// then the decoder reset and the running bitrate's counts restarted, so that the first sample
// played is the one at the target; the setup in force is the one where decoding starts. When
// the move raises, neither is touched.
void seek_input(flv_demuxer& d, stream_decoder& decoder, double seconds, abort_callback& abort);

}  // namespace ostrandel
