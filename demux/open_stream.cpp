#include "demux/open_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "demux/audio_packet.h"
#include "demux/ex_audio.h"
#include "demux/script_data.h"

namespace ostrandel {
namespace {

void read_header(tag_reader& reader, abort_callback& abort) {
  std::uint8_t h[flv_header_size];
  if (!reader.read_exact(h, flv_header_size, abort)) throw exception_io_data();
  const flv_file_header header = parse_file_header(h);
  if (!header.valid) throw exception_io_data();
  reader.set_first_tag(header.data_offset);
}

void allocate_seek_index(flv_demuxer& d, abort_callback& abort) {
  const std::uint64_t size = d.reader.learn_size(abort);
  if (size == file_size_unknown) return;
  d.index.allocate_for(size, d.reader.source().is_seekable());
}

// Keeps a copy of the first non-empty script-data tag that is onMetaData; until one comes, the
// first non-empty one stands in. The tag reader has already passed over a tag whose data would
// run past the end of a file of known size, so the copy is sized from a DataSize the file can
// hold. It ends where the file's data ended, so only delivered bytes are ever parsed.
void keep_script_data(flv_demuxer& d, const flv_tag& tag, bool& kept_metadata,
                      abort_callback& abort) {
  if (tag.data_size == 0 || kept_metadata) return;

  tag_reader& reader = d.reader;
  std::uint8_t name[script_name_probe_size];
  const std::uint64_t start = reader.position();
  const std::uint32_t probe = std::min<std::uint32_t>(tag.data_size, sizeof name);
  const bool whole_probe = reader.read_exact(name, probe, abort);
  const auto probed = static_cast<std::uint32_t>(reader.position() - start);
  const bool metadata = is_metadata_script(name, probed);
  if (d.script.data && !metadata) return;  // the stand-in stays; the rest is skipped

  // Owned from the start: the read below may raise.
  heap_ptr<std::uint8_t> copy(static_cast<std::uint8_t*>(heap::allocate(tag.data_size)));
  if (!copy) return;  // passed over; a later script-data tag can still be kept
  std::memcpy(copy.get(), name, probed);
  std::uint32_t delivered = probed;
  if (whole_probe && probe < tag.data_size) {
    // A short read means the end of the data; the next tag header ends the scan.
    reader.read_exact(copy.get() + probe, tag.data_size - probe, abort);
    delivered = static_cast<std::uint32_t>(reader.position() - start);
  }
  d.script.end = copy.get() + delivered;
  d.script.data = std::move(copy);
  d.script.record_at = tag.record_at;
  kept_metadata = metadata;
}

// An ExHeader (Enhanced FLV) tag settles the stream only when no legacy audio tag follows
// within this many other tags (video, script data) or bytes: ffmpeg and OBS write extra tracks
// this way beside a legacy track 0, whose first tag may come after many of theirs.
constexpr int ex_header_lookahead_tags = 64;
// How far the opening looks for the first payload played, in tags: past a sequence header and
// seconds of video before a live capture's first frame. Beyond it time zero stays at the first
// audio tag.
constexpr int first_payload_tags = 256;
constexpr std::uint64_t ex_header_lookahead_bytes = std::uint64_t{1} << 20;
// Enough of an ExHeader tag for its layout and the start of each track's payload; a tag whose
// tracks run past it, and every SequenceStart, is read whole.
constexpr std::uint32_t ex_header_probe = 256;

// The ExHeader track chosen so far: the lowest id met (so track 0 wherever it is).
struct ex_track {
  bool chosen = false;
  std::uint8_t id = 0;
  std::uint32_t fourcc = 0;
  std::uint32_t timestamp = 0;  // of its first tag
  bool described = false;       // its first SequenceStart was read
  bool malformed = false;       // and could not be
  codec_setup setup;
  std::uint32_t multichannel = 0;  // a MultichannelConfig's channel count
  std::uint64_t first_frames_at = 0;
  // What the first frame's header says, for the codecs whose frames describe themselves.
  std::uint32_t frame_rate = 0;
  std::uint32_t frame_channels = 0;
};

struct ex_candidate {
  bool pending = false;
  bool ruled_out = false;      // a legacy audio tag came first, or within the bound
  bool seen_legacy = false;    // the first legacy audio tag is time zero
  bool seen = false;           // any ExHeader tag at all
  std::uint64_t first_at = 0;  // the first ExHeader tag's record, its track and codec
  double first_track = -1;     // -1 where its layout was not read
  const char* first_codec = nullptr;
  std::uint64_t record_at = 0;  // where the candidate's record starts
  std::uint64_t at = 0;         // and the first ExHeader tag's data
  int tags_after = 0;           // other tags since
  ex_track track;
  ex_track_name seen_tracks[listed_tracks_max + 1];
  std::uint32_t seen_count = 0;
  heap_ptr<std::uint8_t> buffer;
  std::uint32_t capacity = 0;
};

std::uint8_t* grow(ex_candidate& ex, std::uint32_t size, std::uint32_t keep) {
  if (ex.capacity >= size) return ex.buffer.get();
  heap_ptr<std::uint8_t> bigger(static_cast<std::uint8_t*>(heap::allocate(size)));
  if (!bigger) throw std::bad_alloc();
  if (keep) std::memcpy(bigger.get(), ex.buffer.get(), keep);
  ex.buffer = std::move(bigger);
  ex.capacity = size;
  return ex.buffer.get();
}

void note_track(ex_candidate& ex, const ex_audio_track& t, std::uint32_t timestamp) {
  bool known = false;
  for (std::uint32_t k = 0; k < ex.seen_count && !known; ++k)
    known = ex.seen_tracks[k].id == t.track_id;
  if (!known && ex.seen_count < listed_tracks_max + 1)
    ex.seen_tracks[ex.seen_count++] = {t.track_id, t.fourcc};
  if (ex.track.chosen && ex.track.id <= t.track_id) return;
  ex.track = {};
  ex.track.chosen = true;
  ex.track.id = t.track_id;
  ex.track.fourcc = t.fourcc;
  ex.track.timestamp = timestamp;
}

// What the chosen track's packet in this tag says of it.
void learn_from(ex_track& track, const flv_tag& tag, const ex_audio_track& t) {
  if (t.track_id != track.id || t.fourcc != track.fourcc) return;
  switch (t.packet_type) {
    case ex_sequence_start: {
      if (track.described) return;
      track.described = true;
      ex_audio_config config;
      if (read_sequence_start(t, config))
        track.setup = ex_codec_setup(t.fourcc, config);
      else
        track.malformed = true;
      return;
    }
    case ex_multichannel_config:
      if (!track.multichannel) read_multichannel_config(t, track.multichannel);
      return;
    default:
      if (track.first_frames_at) return;
      track.first_frames_at = tag.record_at;
      if (t.fourcc == fourcc_mp3 && t.size >= 4) {
        const mpeg_audio_header mpeg =
            parse_mpeg_audio_header({t.payload[0], t.payload[1], t.payload[2]});
        if (mpeg.valid) {
          track.frame_rate = mpeg.rate;
          track.frame_channels = mpeg_audio_channels(t.payload[3]);
        }
      } else {
        read_ac3_frame_header(t.fourcc, t.payload, t.size, track.frame_rate, track.frame_channels);
      }
      return;
  }
}

void examine_ex_header_tag(tag_reader& reader, const flv_tag& tag, const std::uint8_t* first,
                           std::uint32_t n, ex_candidate& ex, abort_callback& abort) {
  if (!ex.seen) ex.first_at = tag.record_at;
  ex.seen = true;
  if (ex.ruled_out) return;
  const std::uint64_t before = reader.position();
  std::uint8_t* b = grow(ex, std::max(n, std::min(tag.data_size, ex_header_probe)), 0);
  std::memcpy(b, first, n);
  std::uint32_t have = n;
  auto read_to = [&](std::uint32_t want) {
    if (want <= have) return;
    b = grow(ex, want, have);
    const std::uint64_t at = reader.position();
    reader.read_exact(b + have, want - have, abort);
    have += static_cast<std::uint32_t>(reader.position() - at);
  };
  read_to(std::min(tag.data_size, ex_header_probe));
  // The packet type, after any ModEx, is the low bits of the first byte or of the multitrack
  // byte: a SequenceStart, or tracks that run past the probe, take the whole tag.
  if (have < tag.data_size) {
    ex_audio_track t;
    if (!read_ex_audio_track(b, have, t) || t.packet_type == ex_sequence_start)
      read_to(tag.data_size);
  }
  ex_audio_tracks tracks(b, have);
  if (!tracks.valid()) return;  // passed over
  if (ex.first_at == tag.record_at) {
    ex_audio_tracks first_of(b, have);
    ex_audio_track t0;
    if (first_of.next(t0)) {
      ex.first_track = t0.track_id;
      ex.first_codec = ex_codec_name(t0.fourcc);
    }
  }
  if (!ex.pending) {
    ex.pending = true;
    ex.record_at = tag.record_at;
    ex.at = before - n;
    ex.tags_after = 0;
  }
  ex_audio_track t;
  while (tracks.next(t))
    note_track(ex, t, tag.raw_timestamp);
  ex_audio_tracks again(b, have);
  while (again.next(t))
    learn_from(ex.track, tag, t);
}

void tell_late_start(const stream_observer& observer, std::uint64_t at, std::uint32_t ms) {
  if (!observer || ms == 0) return;
  stream_finding f = make_finding(finding_code::late_start, at);
  f.timed = true;
  f.stream_ms = ms;
  f.value[0] = ms;
  observer.tell(f);
}

// The stream is the chosen ExHeader track. Its first SequenceStart must be one the codec can be
// set up from; a track without one is set up as its codec is by default.
void settle_on_ex_header(stream_description& s, ex_candidate& ex) {
  ex_track& track = ex.track;
  if (track.malformed) throw exception_io_data();
  if (!track.described) {
    ex_audio_config config;
    const ex_audio_track empty{track.fourcc, track.id, ex_sequence_start, nullptr, 0, 0};
    if (!ex_configuration_needed(track.fourcc)) read_sequence_start(empty, config);
    track.setup = ex_codec_setup(track.fourcc, config);
  }
  codec_setup& setup = track.setup;
  // What a MultichannelConfig, else the first frame, tell where the configuration does not.
  if (!setup.codec_channels) setup.codec_channels = track.multichannel;
  if (!setup.codec_channels) setup.codec_channels = track.frame_channels;
  if (!setup.codec_rate) setup.codec_rate = track.frame_rate;

  s.sound_format = sound_format_ex_header;
  s.ex_fourcc = track.fourcc;
  s.ex_track_id = track.id;
  s.sample_rate = static_cast<std::int32_t>(setup.codec_rate);
  s.channels = static_cast<std::int32_t>(setup.codec_channels);
  s.bits_per_sample = setup.bits_per_sample;
  s.first_audio_ms = track.timestamp;
  s.settled_at = ex.record_at;
  s.codec = ex_codec_name(track.fourcc);
  s.setup = std::move(setup);
  s.other_track_count = 0;
  for (std::uint32_t k = 0; k < ex.seen_count; ++k)
    if (ex.seen_tracks[k].id != track.id && s.other_track_count < listed_tracks_max)
      s.other_tracks[s.other_track_count++] = ex.seen_tracks[k];
}

// Reads the first bytes of a legacy audio tag into the description. Returns whether the tag
// settles the stream.
bool examine_legacy_tag(const flv_tag& tag, const std::uint8_t* b, std::uint32_t n,
                        stream_description& s, ex_candidate& ex) {
  // Side tracks beside a legacy track never settle the stream.
  ex.ruled_out = true;
  ex.pending = false;
  if (!ex.seen_legacy) {
    ex.seen_legacy = true;
    // As written: the time line of the walks after the opening, which pass side tracks over,
    // starts at this tag.
    s.first_audio_ms = tag.raw_timestamp;
  }

  // Taken from every audio tag that gets this far, also one that is then passed over.
  const audio_header header = parse_audio_header(b[0]);
  const stream_format format = classify_sound_format(header);
  s.sound_format = format.sound_format;
  s.sample_rate = format.sample_rate;
  s.bits_per_sample = header.bits_per_sample;
  s.channels = format.channels;
  s.setup = legacy_codec_setup(b, n);
  // The rate bits cannot say 48, 32, 24 kHz and the like: the MPEG frame header's rate is the
  // stream's.
  if (header.sound_format == sound_code_mp3 && n == 4) {
    const mpeg_audio_header mpeg = parse_mpeg_audio_header({b[1], b[2], b[3]});
    if (mpeg.valid) s.sample_rate = static_cast<std::int32_t>(mpeg.rate);
  }
  // AAC raw frames before the sequence header do not settle the stream.
  if (header.sound_format == sound_code_aac && (n < 4 || b[1] != aac_packet_sequence_header))
    return false;
  s.codec = codec_name(s.sound_format);
  s.settled_at = tag.record_at;
  return true;
}

// The scan's clock and slots are not those of the walks after the opening where it counted tags
// they pass over (side tracks), or held or stood a tag's time where they move it on by its own
// duration, which the scan did not know: the walks after the opening fill the index anew, and on
// a file that can be read again the tags the scan read are walked again as those walks see them,
// so that the clock the reader goes on with is theirs. The observer has heard those tags
// already. The walk ends at the scan's last record, not where the next record was due: a tag's
// size may be damaged, with that record inside what the tag before it claims. A seekable file
// that hides its size is walked again too: playback walks it from the first tag as the scan
// did, without looking ahead, and time zero must be on that walk's clock.
void walk_again_as_settled(flv_demuxer& d, abort_callback& abort) {
  tag_reader& reader = d.reader;
  d.index.clear();
  if (!reader.source().is_seekable()) return;
  const std::uint64_t last = reader.mark().last_record_at;
  const stream_observer heard = reader.observer();
  reader.set_observer({});
  flv_tag tag;
  try {
    reader.rewind_to_first_tag(abort);
    while (reader.next(tag, abort) && tag.record_at < last) {
    }
  } catch (...) {
    reader.set_observer(heard);
    throw;
  }
  reader.set_observer(heard);
}

}  // namespace

void open_stream(flv_demuxer& d, file* f, abort_callback& abort) {
  tag_reader& reader = d.reader;
  reader.attach(f);
  read_header(reader, abort);
  allocate_seek_index(d, abort);

  stream_description s;
  ex_candidate ex;
  flv_tag tag;
  bool kept_metadata = false;
  // Other tags than ExHeader audio count towards the bound on a pending ExHeader track.
  bool any_audio = false;
  const stream_observer& observer = reader.observer();
  auto bound_reached = [&] { return ex.pending && ++ex.tags_after > ex_header_lookahead_tags; };
  enum class zero_found { from_start, here, after } zero = zero_found::from_start;
  bool seen_payload_tag = false;
  for (bool settled = false; !settled;) {
    const bool more = reader.next(tag, abort);
    if (ex.pending && (!more || reader.position() - ex.at > ex_header_lookahead_bytes)) {
      settle_on_ex_header(s, ex);
      break;
    }
    if (!more) {
      if (!any_audio) observer.tell(make_finding(finding_code::no_audio, 0));
      throw exception_io_data();
    }
    any_audio = any_audio || tag.tag_type == tag_type_audio;
    const bool audio = tag.tag_type == tag_type_audio && tag.data_size != 0;
    std::uint8_t b[4];
    std::uint32_t n = 0;
    if (audio) {
      n = std::min<std::uint32_t>(tag.data_size, 4);
      if (!reader.read_exact(b, n, abort)) continue;
      if (b[0] >> 4 == sound_code_ex_header) {
        examine_ex_header_tag(reader, tag, b, n, ex, abort);
        continue;
      }
    }
    if (bound_reached()) {
      settle_on_ex_header(s, ex);
      break;
    }
    if (tag.tag_type == tag_type_script) {
      keep_script_data(d, tag, kept_metadata, abort);
    } else if (audio) {
      const bool before = seen_payload_tag;
      settled = examine_legacy_tag(tag, b, n, s, ex);
      seen_payload_tag = true;
      // Time zero is the settling tag's own where it is played, and no audio tag that may be
      // came before it; with none before, the first payload is it or comes after it. A Speex
      // tag's first bytes do not say whether it plays (a header or comment packet does not): it
      // is read whole there.
      if (settled && !before)
        zero = (b[0] >> 4) != sound_code_speex && legacy_payload(b, tag.data_size, s.setup).size > 0
                   ? zero_found::here
                   : zero_found::after;
    }
  }
  d.setups.start(s.setup, reader.data_offset());
  d.stream = std::move(s);
  reader.settle(d.stream.timing());
  // Tags of Enhanced FLV tracks the walk met before the played track settled the stream; the
  // reader tells those it passes over from here on.
  if (ex.seen && !d.stream.is_ex_header() && observer) {
    stream_finding f = make_finding(finding_code::side_tracks, ex.first_at);
    f.value[0] = ex.first_track;
    f.text = ex.first_codec;
    observer.tell(f);
  }
  if (ex.seen || reader.timed_before_settling()) walk_again_as_settled(d, abort);
  // The settling tag's stream time, as the reader's clock gave it.
  std::uint32_t zero_ms = d.stream.first_audio_ms;
  std::uint64_t zero_at = d.stream.settled_at;
  if (zero == zero_found::here) {
    zero_ms = reader.clock().last_stream;
  } else {
    const resume_point from =
        zero == zero_found::after ? reader.last_audio() : resume_point{reader.data_offset(), {}};
    first_payload_ms(d, from, first_payload_tags, zero_ms, abort, &zero_at,
                     &d.stream.tags_early_ms);
    // What that walk taught the setup history is learnt again as the stream is read.
    d.setups.start(d.stream.setup, reader.data_offset());
  }
  d.stream.time_zero_ms = zero_ms;
  reader.set_time_zero(zero_ms);
  // A new session met before time zero was known laid no grid of its own: walked again so
  // that the index's clocks are the walks'.
  if (reader.turned_before_time_zero()) walk_again_as_settled(d, abort);
  // A late start is the first frame's, not that of a sequence header before it.
  tell_late_start(observer, zero_at, zero_ms);
}

}  // namespace ostrandel
