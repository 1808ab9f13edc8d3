#pragma once

#include <cstdint>

#include "component/seek_trim.h"
#include "demux/flv_demuxer.h"
#include "host/decoder_setup.h"
#include "host/packet_decoder.h"

namespace ostrandel {

// Fills `decoder` from the first packet-decoder entry that accepts `setup`; raises
// exception_io_data when none does.
void find_packet_decoder(service_ptr<packet_decoder>& decoder, bool decode_mode,
                         const decoder_setup& setup, abort_callback& abort);

// The player's packet decoder for the stream, and the counts the running bitrate is made of.
class stream_decoder {
 public:
  // For a played stream, finds a decoder through the player's packet-decoder entries and tells
  // it the bits per sample; a stream that is not played gets none. Raises when no entry accepts.
  void obtain(const stream_description& stream, bool decode_mode, abort_callback& abort);

  explicit operator bool() const noexcept { return static_cast<bool>(decoder_); }
  packet_decoder& get() const noexcept { return *decoder_; }

  // Decodes one payload, that of the tag whose record ends at `tag_end` with stream time
  // `tag_ms`, into `out`, less what a seek drops (seek_trim); true when samples are left. Only
  // what is played counts for the running bitrate: of a payload, the share of its samples.
  bool decode(const std::uint8_t* data, std::uint32_t size, std::uint64_t tag_end,
              std::uint32_t tag_ms, sample_block& out, abort_callback& abort);
  // Forgets the decoder's state and what the running bitrate counted, then plays from where
  // `s` says, telling the decoder when pre-roll payloads follow.
  void restart_after_seek(const seek_start& s);
  // Plays every sample from here on; the decoder keeps its state.
  void play_from_start();
  // Restarts the running bitrate's counts; the decoder keeps its state.
  void restart_counts() noexcept;

  std::int32_t bytes_fed() const noexcept { return bytes_fed_; }
  std::int32_t samples_out() const noexcept { return samples_out_; }
  // The stream's rate until the decoder has produced a block, then that block's rate.
  std::int32_t output_rate() const noexcept { return output_rate_; }

  // The bitrate of what was decoded since the last report, once half a second of it has come.
  bool running_bitrate(const stream_description& stream, track_info& info, double& timestamp_delta);

 private:
  service_ptr<packet_decoder> decoder_;
  // Signed 32-bit and wrapping: PCM never reports, so its count of bytes fed only ever grows.
  std::int32_t bytes_fed_ = 0;
  std::int32_t samples_out_ = 0;
  // The rate of the blocks the decoder last produced, which the samples are counted in.
  std::int32_t output_rate_ = 0;
  seek_trim trim_;
};

// Moves playback to `seconds`: the reader to where decoding must start (component/seek_start.h),
// then the decoder reset and the running bitrate's counts restarted, so that the first sample
// played is the one at the target. When the move raises, neither is touched.
void seek_input(flv_demuxer& d, stream_decoder& decoder, double seconds, abort_callback& abort);

}  // namespace ostrandel
