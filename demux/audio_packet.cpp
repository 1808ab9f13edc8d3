#include "demux/audio_packet.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "demux/speex_packet.h"

namespace ostrandel {
namespace {

// An Enhanced FLV tag's header byte and FourCC.
constexpr std::uint32_t ex_fourcc_end = 5;

// Its old contents are not kept. On failure the buffer is left empty and consistent.
void reserve(packet_buffer& b, std::uint32_t size) {
  if (b.capacity >= size) return;
  b.bytes.reset();
  b.capacity = 0;
  const std::uint32_t capacity = (size + 63) & ~std::uint32_t{63};
  auto* block = static_cast<std::uint8_t*>(heap::allocate(capacity));
  if (!block) throw std::bad_alloc();
  b.bytes.reset(block);
  b.capacity = capacity;
}

// A tag that brings no setup of its own (AAC raw frames, an Enhanced FLV track's frames of
// another codec) after a stretch of another format: the last setup of its kind kept before it
// takes force again, else `fallback`. Which packets are delivered never depends on what was
// read before, only the setup they are played with.
void resume_like(setup_history& setups, std::uint64_t at, codec_setup&& fallback) {
  if (const codec_setup* last = setups.last_like(at, fallback)) {
    codec_setup s;
    s.copy_from(*last);
    setups.meet(at, std::move(s));
    return;
  }
  setups.meet(at, std::move(fallback));
}

bool is_aac(const codec_setup& s) {
  return s.family == codec_family::aac && s.played;
}

bool is_legacy_speex(const codec_setup& s) {
  return s.family == codec_family::speex && !s.ex_header();
}

// A Speex header or comment packet: the setup, or nothing; never audio. `body` holds the whole
// tag's data.
bool speex_setup_packet(const std::uint8_t* body, std::uint32_t data_size) {
  speex_header h;
  return read_speex_header(body + 1, data_size - 1, h) || is_speex_comment(body + 1, data_size - 1);
}

// The frames a packet of a Speex setup holds: its header's count, else one.
std::uint32_t speex_frames_per_packet(const codec_setup& s) {
  speex_header h;
  return read_speex_header(s.config.data(), s.config.size(), h) ? h.frames_per_packet : 1;
}

// A Speex packet is played with the setup in force (a header's, or one counted before) while
// its frames are as many as that says; a packet of another count (the last of a stream, cut
// short by the encoder's end; a stream without a header) gets a setup of its own, with a header
// made for its count where that is more than one. Bits that say nothing change nothing.
void meet_speex_packet(setup_history& setups, std::uint64_t at, codec_setup&& s,
                       const std::uint8_t* body, std::uint32_t data_size) {
  const speex_frames frames = count_speex_frames(body + 1, data_size - 1);
  // Against the setup the tag before leaves in force: one kept here was made against what was
  // in force when the packet was read before, which a setup learnt since may have changed.
  setups.read_next_at(at);
  const codec_setup& now = setups.in_force();
  // The header byte's bits count too, as for every other legacy format.
  const bool same_bits = is_legacy_speex(now) && now.header_rate == s.header_rate &&
                         now.bits_per_sample == s.bits_per_sample;
  if (same_bits && (frames.count == 0 || frames.count == speex_frames_per_packet(now))) {
    setups.forget(at);
    return;
  }
  if (frames.count > 1) {
    std::uint8_t header[speex_header_size];
    make_speex_header(frames.mode, frames.count, header);
    s.config.assign(header, speex_header_size);
    s.codec_rate = 8000u << frames.mode;
  }
  setups.meet(at, std::move(s));
}

// As legacy_payload says, for the tag's setup `s` made already.
bool delivered(const codec_setup& s, const std::uint8_t* body, std::uint32_t data_size,
               const codec_setup& stream) {
  if (is_aac(s)) return data_size > aac_header_bytes && body[1] != aac_packet_sequence_header;
  if (data_size <= 1) return false;
  if (s.family == codec_family::mp3 && s.played && !starts_with_mpeg_sync(body, data_size))
    return false;
  if (is_legacy_speex(s) && speex_setup_packet(body, data_size)) return false;
  // What is not played is passed over, unless the stream is of it.
  return s.played || s.same_as(stream);
}

// The audio header bytes before a legacy tag's payload.
std::uint32_t header_bytes_of(const codec_setup& s) {
  return is_aac(s) ? aac_header_bytes : 1;
}

// A legacy tag: a sequence header only changes the setup; other tags bring their own format.
bool take_legacy(flv_demuxer& d, const flv_tag& tag, const std::uint8_t* body, audio_packet& out) {
  const std::uint32_t n = std::min<std::uint32_t>(tag.data_size, 4);
  codec_setup s = legacy_codec_setup(body, n);
  const bool aac = is_aac(s);
  if (aac && tag.data_size > aac_header_bytes && body[1] == aac_packet_sequence_header) {
    if (tag.data_size >= 4) d.setups.meet(tag.record_at, std::move(s));
    return false;
  }
  speex_header header;
  if (is_legacy_speex(s) && tag.data_size > 1 &&
      read_speex_header(body + 1, tag.data_size - 1, header)) {
    // The decoder's setup, as Speex's Ogg mapping has it: rate, mode, frames a packet.
    s.codec_rate = header.rate;
    s.codec_channels = header.channels;
    s.config.assign(body + 1, speex_header_size);
    d.setups.meet(tag.record_at, std::move(s));
    return false;
  }
  if (!delivered(s, body, tag.data_size, d.stream.setup)) return false;
  const std::uint32_t header_bytes = header_bytes_of(s);
  if (aac) {
    // Raw frames are decoded as the last sequence header before them says; with none, as
    // their header byte does.
    const codec_setup& now = d.setups.in_force();
    if (now.family != codec_family::aac || now.ex_header())
      resume_like(d.setups, tag.record_at, std::move(s));
  } else if (is_legacy_speex(s)) {
    meet_speex_packet(d.setups, tag.record_at, std::move(s), body, tag.data_size);
  } else {
    d.setups.meet(tag.record_at, std::move(s));
  }
  out.data = body + header_bytes;
  out.size = tag.data_size - header_bytes;
  out.offset_ns = 0;
  return true;
}

// An Enhanced FLV tag: the played track's SequenceStart changes the setup, its coded frames
// are the packets.
bool take_ex(flv_demuxer& d, const flv_tag& tag, const std::uint8_t* body, audio_packet& out) {
  ex_audio_track t;
  if (!find_ex_audio_track(body, tag.data_size, d.stream.ex_track_id, t)) return false;
  if (t.packet_type == ex_sequence_start) {
    // One that cannot be read is passed over: the frames go on as before.
    ex_audio_config config;
    if (read_sequence_start(t, config))
      d.setups.meet(tag.record_at, ex_codec_setup(t.fourcc, config));
    return false;
  }
  if (t.packet_type != ex_coded_frames || t.size == 0) return false;
  if (t.fourcc != d.setups.in_force().fourcc) {
    // Another codec on the track, set up as without a SequenceStart.
    ex_audio_config config;
    const ex_audio_track none{t.fourcc, t.track_id, ex_sequence_start, nullptr, 0, 0};
    if (!read_sequence_start(none, config)) config = {};
    resume_like(d.setups, tag.record_at, ex_codec_setup(t.fourcc, config));
  }
  out.data = t.payload;
  out.size = t.size;
  out.offset_ns = t.timestamp_offset_ns;
  return true;
}

// The tag's data whole in the packet buffer, its first `have` bytes from `first` (read already),
// the rest from the reader, with the next record's header that confirms its size; null where
// the file gives fewer bytes than the tag holds, or its size is damaged.
const std::uint8_t* read_data(flv_demuxer& d, const flv_tag& tag, const std::uint8_t* first,
                              std::uint32_t have, abort_callback& abort) {
  reserve(d.packet, tag.data_size + tag_header_size);
  std::uint8_t* body = d.packet.bytes.get();
  std::memcpy(body, first, have);
  if (have < tag.data_size && !d.reader.read_rest(body + have, tag.data_size - have, abort))
    return nullptr;
  return body;
}

bool take(flv_demuxer& d, const flv_tag& tag, const std::uint8_t* body, audio_packet& out) {
  return d.stream.is_ex_header() ? take_ex(d, tag, body, out) : take_legacy(d, tag, body, out);
}

}  // namespace

bool next_audio_packet(flv_demuxer& d, audio_packet& out, abort_callback& abort) {
  flv_tag tag;
  for (std::uint64_t from = d.reader.next_tag_at(); d.reader.next(tag, abort);
       from = d.reader.next_tag_at()) {
    confirm_script_news(d);
    d.setups.pass(from, tag.record_at, tag.record_at + tag_header_size + tag.data_size);
    if (tag.tag_type == tag_type_script && d.news.watching) keep_script_news(d, tag, abort);
    if (tag.tag_type != tag_type_audio || tag.data_size < 2) continue;
    // The tag reader may already have read the first bytes, to tell the stream's tags from
    // others.
    const std::uint8_t* body = read_data(d, tag, tag.peek, tag.peeked, abort);
    if (body && take(d, tag, body, out)) {
      out.record_at = tag.record_at;
      out.timestamp_ms = tag.timestamp;
      out.grid_ms = tag.grid_ms;
      return true;
    }
  }
  return false;
}

payload_span legacy_payload(const std::uint8_t* body, std::uint32_t data_size,
                            const codec_setup& stream) {
  if (data_size == 0) return {};
  const codec_setup s = legacy_codec_setup(body, std::min<std::uint32_t>(data_size, 4));
  if (!delivered(s, body, data_size, stream)) return {};
  const std::uint32_t header_bytes = header_bytes_of(s);
  return {header_bytes, data_size - header_bytes};
}

void pass_audio_tag(flv_demuxer& d, const flv_tag& tag, abort_callback& abort) {
  if (tag.tag_type != tag_type_audio || tag.data_size < 2) return;
  const std::uint32_t first = std::min<std::uint32_t>(tag.data_size, duration_probe_bytes);
  if (tag.peeked < first) return;  // cut short by the end: never a packet
  // Met as reading from the tag before would meet it: a seek's landing walk and the look at a
  // session's first tags read here after reading elsewhere, and a Speex packet's setup, or an
  // AAC frame's, depends on the one in force.
  d.setups.read_next_at(tag.record_at);
  const bool ex = d.stream.is_ex_header();
  audio_packet unused;
  std::uint8_t start[ex_fourcc_end];
  std::memcpy(start, tag.peek, tag.peeked);
  std::uint32_t have = tag.peeked;
  // What follows the peeked bytes is read from the tag: a look at its tracks
  // (holds_stream_packets) may have left the reader further inside it, or at its end.
  const std::uint64_t after_peek = tag.record_at + tag_header_size + have;
  if (d.reader.position() != after_peek) {
    reader_mark inside = d.reader.mark();
    inside.position = after_peek;
    d.reader.restore(inside, abort);
  }
  const bool speex = !ex && (start[0] >> 4) == sound_code_speex;
  if (!ex && !speex &&
      ((start[0] >> 4) != sound_code_aac || start[1] != aac_packet_sequence_header)) {
    // The first bytes say all a legacy tag's setup is; a Speex packet's is in its bits.
    take_legacy(d, tag, start, unused);
    return;
  }
  if (ex && (start[0] & 0x0F) == ex_coded_frames) {
    // A single track's coded frames change the setup only with another codec on the track; the
    // FourCC that says so ends one byte past what the reader peeked.
    if (tag.data_size < ex_fourcc_end || !d.reader.read_exact(start + have, 1, abort)) return;
    have = ex_fourcc_end;
    if (read_be32(start + 1) == d.setups.in_force().fourcc) return;
  }
  if (const std::uint8_t* body = read_data(d, tag, start, have, abort)) take(d, tag, body, unused);
}

void meet_session_setup(flv_demuxer& d, std::uint64_t position, abort_callback& abort) {
  const time_map& map = d.map;
  if (!map.usable || map.session_count < 2) return;
  std::uint32_t k = map.session_count;
  while (k > 1 && map.sessions[k - 1].from > position)
    --k;
  if (k <= 1) return;
  tag_reader& r = d.reader;
  r.place_at({map.sessions[k - 1].from, {}}, abort);
  constexpr int audio_tags = 4, tags = 16;
  flv_tag t;
  for (int audio = 0, seen = 0; audio < audio_tags && seen < tags && r.next_record(t, abort);
       ++seen) {
    if (t.tag_type != tag_type_audio) continue;
    ++audio;
    pass_audio_tag(d, t, abort);
  }
}

namespace {

// Speex frames last 20 ms in every mode.
constexpr std::uint32_t speex_frame_ms = 20;
constexpr int early_payloads = 4;

// How far the tags after the first of a Speex stream stand before their frames, from the first
// payloads' times and frame counts: where the packets hold one count of frames and the steps
// after the first are its duration (within a millisecond, the tags' rounding), a first step
// short of it by more than a millisecond. GStreamer's encoder times its packets as Speex's Ogg
// mapping counts samples, its lookahead left out (143 at 16 kHz), and the first one, which that
// puts before the start, at the start; decoders play every sample of the first frame.
std::uint32_t speex_tags_early_ms(const std::uint32_t (&ms)[early_payloads],
                                  const std::uint32_t (&frames)[early_payloads]) {
  const std::uint32_t packet_ms = frames[0] * speex_frame_ms;
  for (int k = 1; k < early_payloads; ++k) {
    if (frames[k] != frames[0] || ms[k] <= ms[k - 1]) return 0;
    const std::uint32_t step = ms[k] - ms[k - 1];
    if (k > 1 && (step + 1 < packet_ms || step > packet_ms + 1)) return 0;
  }
  const std::uint32_t first_step = ms[1] - ms[0];
  return first_step + 1 < packet_ms ? packet_ms - first_step : 0;
}

}  // namespace

bool first_payload_ms(flv_demuxer& d, const resume_point& from, int tags, std::uint32_t& ms,
                      abort_callback& abort, std::uint64_t* record_at,
                      std::uint32_t* tags_early_ms) {
  tag_reader& r = d.reader;
  if (!r.source().is_seekable()) return false;
  const std::uint64_t stood = r.next_tag_at();
  const bool found = r.quietly_and_back(
      [&] {
        r.place_at(from, abort);
        d.setups.resume_at(from.position);
        flv_tag tag;
        audio_packet p;
        std::uint32_t times[early_payloads], frames[early_payloads];
        int payloads = 0;
        for (int seen = 0; seen < tags && r.next(tag, abort); ++seen) {
          if (tag.tag_type != tag_type_audio || tag.data_size < 2) continue;
          const std::uint8_t* body = read_data(d, tag, tag.peek, tag.peeked, abort);
          if (!body || !take(d, tag, body, p)) continue;
          if (payloads == 0) {
            ms = tag.timestamp;
            if (record_at) *record_at = tag.record_at;
            if (!tags_early_ms || !is_legacy_speex(d.setups.in_force())) return true;
          }
          times[payloads] = tag.timestamp;
          frames[payloads] = count_speex_frames(p.data, p.size).count;
          if (frames[payloads] == 0) return true;
          if (++payloads == early_payloads) {
            *tags_early_ms = speex_tags_early_ms(times, frames);
            return true;
          }
        }
        return payloads > 0;
      },
      abort);
  d.setups.resume_at(stood);
  return found;
}

bool holds_stream_packets(flv_demuxer& d, const flv_tag& tag, abort_callback& abort) {
  if (!d.stream.is_ex_header() || d.stream.other_track_count == 0 || tag.peeked == 0) return true;
  std::uint8_t prefix[64];
  std::memcpy(prefix, tag.peek, tag.peeked);
  std::uint32_t have = tag.peeked;
  const std::uint32_t want = std::min<std::uint32_t>(tag.data_size, sizeof prefix);
  if (want > have) {
    const std::uint64_t before = d.reader.position();
    d.reader.read_exact(prefix + have, want - have, abort);
    have += static_cast<std::uint32_t>(d.reader.position() - before);
  }
  ex_audio_track t;
  if (read_ex_audio_track(prefix, have, t))
    return find_ex_audio_track(prefix, have, d.stream.ex_track_id, t);
  // Tracks that run past what was read: the tag may hold the played one.
  return have < tag.data_size;
}

bool next_audio_packet(flv_demuxer& d, const std::uint8_t*& data, std::uint32_t& size,
                       abort_callback& abort) {
  audio_packet p;
  if (!next_audio_packet(d, p, abort)) return false;
  data = p.data;
  size = p.size;
  return true;
}

}  // namespace ostrandel
