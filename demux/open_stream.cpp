#include "demux/open_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
  kept_metadata = metadata;
}

// An ExHeader (Enhanced FLV) tag settles the stream only when no legacy audio tag follows within
// this many tags or bytes: ffmpeg and OBS write extra tracks this way beside a legacy track 0.
constexpr int ex_header_lookahead_tags = 64;
constexpr std::uint64_t ex_header_lookahead_bytes = std::uint64_t{1} << 20;
// Enough of an ExHeader tag for its layout and a SequenceStart (FLAC's is the longest, 46 bytes).
constexpr std::uint32_t ex_header_probe = 256;

struct ex_candidate {
  bool pending = false;
  bool ruled_out = false;    // a legacy audio tag came first, or within the bound
  bool seen_legacy = false;  // the first legacy audio tag is time zero
  bool seen = false;         // any ExHeader tag at all
  std::uint64_t at = 0;      // where the candidate's data starts
  int tags_after = 0;
  std::uint32_t timestamp = 0;
  bool described = false;
  std::uint32_t fourcc = 0;
  ex_audio_config config;
};

void examine_ex_header_tag(tag_reader& reader, const flv_tag& tag, const std::uint8_t* first,
                           std::uint32_t n, ex_candidate& ex, abort_callback& abort) {
  ex.seen = true;
  if (ex.ruled_out || (ex.pending && ex.described)) return;
  std::uint8_t probe[ex_header_probe];
  std::memcpy(probe, first, n);
  std::uint32_t have = n;
  const std::uint32_t want = std::min(tag.data_size, ex_header_probe);
  const std::uint64_t before = reader.position();
  if (want > n) {
    reader.read_exact(probe + n, want - n, abort);
    have = n + static_cast<std::uint32_t>(reader.position() - before);
  }
  ex_audio_track track;
  if (!read_ex_audio_track(probe, have, track)) return;  // passed over
  if (!ex.pending) {
    ex.pending = true;
    ex.at = before - n;
    ex.tags_after = 0;
    ex.timestamp = tag.timestamp;
    ex.fourcc = track.fourcc;
  }
  if (track.packet_type == ex_sequence_start && track.fourcc == ex.fourcc) {
    ex.config = describe_sequence_start(track);
    ex.described = true;
  }
}

// The stream is the ExHeader track: named and described, never played.
void settle_on_ex_header(stream_description& s, const ex_candidate& ex) {
  s.sound_format = sound_format_ex_header;
  s.ex_fourcc = ex.fourcc;
  s.sample_rate = static_cast<std::int32_t>(ex.config.rate);
  s.channels = static_cast<std::int32_t>(ex.config.channels);
  s.bits_per_sample = static_cast<std::int32_t>(ex.config.bits_per_sample);
  s.first_audio_ms = ex.timestamp;
  s.codec = ex_codec_name(ex.fourcc);
  s.played = false;
  s.codec_rate = s.header_rate = s.codec_channels = 0;
}

// Reads the first bytes of an audio tag into the description. Returns whether the tag settles
// the stream. `format` is the normalised format of a legacy tag with data, -1 for others.
bool examine_audio_tag(tag_reader& reader, const flv_tag& tag, stream_description& s,
                       ex_candidate& ex, std::int32_t& format, abort_callback& abort) {
  format = -1;
  if (tag.data_size == 0) return false;
  std::uint8_t b[4];
  const std::uint32_t n = std::min<std::uint32_t>(tag.data_size, 4);
  if (!reader.read_exact(b, n, abort)) return false;
  if (b[0] >> 4 == sound_code_ex_header) {
    examine_ex_header_tag(reader, tag, b, n, ex, abort);
    return false;
  }
  // A legacy audio tag: side tracks beside it never settle the stream.
  ex.ruled_out = true;
  ex.pending = false;
  if (!ex.seen_legacy) {
    ex.seen_legacy = true;
    s.first_audio_ms = tag.timestamp;
  }

  // Taken from every audio tag that gets this far, also one that is then passed over.
  const audio_header header = parse_audio_header(b[0]);
  const stream_format classified = classify_sound_format(header);
  format = classified.sound_format;
  s.sound_format = classified.sound_format;
  s.sample_rate = classified.sample_rate;
  s.bits_per_sample = header.bits_per_sample;
  s.channels = classified.channels;
  s.codec_rate = header.rate;
  s.header_rate = header.rate;
  s.codec_channels = header.channels;

  // The rate bits cannot say 48, 32, 24 kHz and the like, so writers store 44.1 kHz: the MPEG
  // frame header knows better.
  if (header.sound_format == sound_code_mp3 && n == 4) {
    const mpeg_audio_header mpeg = parse_mpeg_audio_header({b[1], b[2], b[3]});
    if (mpeg.valid) {
      s.sample_rate = static_cast<std::int32_t>(mpeg.rate);
      s.codec_rate = mpeg.rate;
    }
  }

  s.aac_object_type = 0;
  if (header.sound_format == sound_code_aac) {
    // Raw frames before the sequence header do not settle the stream.
    if (tag.data_size < 4 || b[1] != aac_packet_sequence_header) return false;
    const aac_config config = parse_aac_config(b[2], b[3]);
    const aac_setup from = aac_setup_from(config, {s.codec_rate, s.codec_channels});
    s.codec_rate = from.rate;
    s.codec_channels = from.channels;
    s.aac_object_type = config.object_type;
  }
  s.played = classified.played;
  s.family = classified.family;
  s.codec = codec_name(s.sound_format);
  return true;
}

// Tags the playback walks pass over came before the stream settled, and the opening's walk
// counted them in the stream clock: the index it filled and the time zero it took would not be
// the time line playback and seeking walk on. Walks the headers again up to the settling tag,
// as playback does, for both.
void retime_from_first_tag(flv_demuxer& d, std::uint64_t settling_tag, abort_callback& abort) {
  d.index.clear();
  d.reader.rewind_to_first_tag(abort);
  bool first = true;
  flv_tag tag;
  while (d.reader.next(tag, abort)) {
    if (tag.tag_type != tag_type_audio) continue;
    // As at the opening, an empty tag is no time zero.
    if (first && tag.data_size != 0) {
      d.stream.first_audio_ms = tag.timestamp;
      first = false;
    }
    if (tag.record_at >= settling_tag) return;
  }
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
  // The formats of the legacy tags with data before the settling one: the first, and whether
  // another came.
  std::int32_t format = -1, passed = -1;
  bool passed_mixed = false;
  for (bool settled = false; !settled;) {
    const bool more = reader.next(tag, abort);
    if (ex.pending && (!more || ++ex.tags_after > ex_header_lookahead_tags ||
                       reader.position() - ex.at > ex_header_lookahead_bytes)) {
      settle_on_ex_header(s, ex);
      break;
    }
    if (!more) throw exception_io_data();
    if (tag.tag_type == tag_type_script) {
      keep_script_data(d, tag, kept_metadata, abort);
    } else if (tag.tag_type == tag_type_audio) {
      settled = examine_audio_tag(reader, tag, s, ex, format, abort);
      if (!settled && format >= 0) {
        passed_mixed = passed_mixed || (passed >= 0 && format != passed);
        passed = format;
      }
    }
  }
  d.stream = s;
  reader.settle(s.sound_format);
  if (s.is_ex_header()) {
    // Slots the scan filled may hold side-track tags: the walks after the opening, which pass
    // them over, fill the index anew.
    if (ex.seen) d.index.clear();
    return;
  }
  if (ex.seen || passed_mixed || (passed >= 0 && passed != s.sound_format))
    retime_from_first_tag(d, tag.record_at, abort);
}

}  // namespace ostrandel
