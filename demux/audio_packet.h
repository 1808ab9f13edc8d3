#pragma once

#include <cstdint>

#include "demux/flv_demuxer.h"

namespace ostrandel {

// One audio payload, ready to be played: without its per-tag audio header bytes, and for an
// Enhanced FLV stream the played track's coded frames alone. `data` points into the packet
// buffer and stays valid until the next call. Its codec setup is d.setups.in_force().
struct audio_packet {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint64_t record_at = 0;     // where its tag record starts
  std::uint32_t timestamp_ms = 0;  // its tag's stream time
  std::uint32_t offset_ns = 0;     // an Enhanced FLV ModEx timestamp offset on top of that
  double grid_ms = 0;              // where its stretch's frame grid starts (flv_tag::grid_ms)
};

// The packet's time on the stream's time line, in milliseconds, its offset included.
inline double packet_ms(const audio_packet& p) noexcept {
  return p.timestamp_ms + p.offset_ns / 1e6;
}

// The next usable audio payload. A tag whose format (legacy bits, a sequence header's
// configuration) differs from the setup in force makes it d.setups.in_force() first. False at
// the end of the data; a truncated last tag ends the stream quietly. Script tags on the way are
// kept in d.news while it watches. Raises std::bad_alloc when the buffer cannot grow.
bool next_audio_packet(flv_demuxer& d, audio_packet& out, abort_callback& abort);

// Where next_audio_packet's payload lies in a legacy audio tag of `data_size` bytes whose first
// bytes (up to 4, as many as it has) are `body`, in a stream set up as `stream`: behind the audio
// header bytes, to the tag's end; none (0 bytes) where it passes the tag over: sequence headers,
// tags of the header bytes alone, MP3 data without a frame sync, a Speex header or comment, and
// formats not played that are not the stream's. The one rule of what reaches the decoder.
struct payload_span {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};
payload_span legacy_payload(const std::uint8_t* body, std::uint32_t data_size,
                            const codec_setup& stream);

// A tag a seek's walk passes over on its way to where decoding starts: the setup history learns
// what next_audio_packet would have taught it there, so that decoding resumed after it starts in
// the setup in force. Reads the rest of the tag's data only where the tag may bring a setup of
// its own beyond its first bytes (an AAC sequence header; an Enhanced FLV tag other than a
// single track's coded frames of the codec in force). Raises host exceptions and std::bad_alloc.
void pass_audio_tag(flv_demuxer& d, const flv_tag& tag, abort_callback& abort);

// Whether an audio tag the reader just handed out (its first byte read, no more) may hold the
// stream's own packets: always in a legacy stream; in an Enhanced FLV stream whose opening met
// other tracks, when its first bytes name the played track (or cannot tell). Reads up to 64
// bytes of the tag's data; the reader then stands inside it.
bool holds_stream_packets(flv_demuxer& d, const flv_tag& tag, abort_callback& abort);

// A recording joined after another starts with its own sequence header. Where the time map
// found the time line restarting at or before `position` (after the stream's start), the first
// audio tags there are passed as a seek's walk passes them, so that a seek into that recording
// starts in its setup even when nothing has read that far. Reads a few tags' first bytes (and
// their sequence headers); leaves the reader anywhere. Raises host exceptions and std::bad_alloc.
void meet_session_setup(flv_demuxer& d, std::uint64_t position, abort_callback& abort);

// The stream time of the first payload next_audio_packet hands on when reading from `from`,
// looking at most `tags` tags far; the reader stands and the observer is as before, the setup
// history learns what the walk met. False when none comes that soon, or the file cannot be read
// again. `record_at`, when given, gets where the payload's tag record starts; `tags_early_ms`,
// in a legacy Speex stream, how far the tags after that payload's stand before their frames
// (stream_description::tags_early_ms), from the next payloads within the same `tags`. Raises
// host exceptions and std::bad_alloc.
bool first_payload_ms(flv_demuxer& d, const resume_point& from, int tags, std::uint32_t& ms,
                      abort_callback& abort, std::uint64_t* record_at = nullptr,
                      std::uint32_t* tags_early_ms = nullptr);

// The same, for callers that want the payload alone.
bool next_audio_packet(flv_demuxer& d, const std::uint8_t*& data, std::uint32_t& size,
                       abort_callback& abort);

}  // namespace ostrandel
