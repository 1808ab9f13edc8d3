#include "demux/open_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "demux/audio_packet.h"
#include "demux/codec_ids.h"
#include "demux/ex_audio.h"
#include "demux/script_data.h"
#include "demux/tag_reader.h"

namespace ostrandel {
namespace {

constexpr std::uint64_t max_seek_slots = 268435455;  // 2^28 - 1
// What a file may claim is no measure of what to allocate: past this many slots (a file of
// about 170 GiB, or a host that reports 2^45 bytes) the index is cut, and seeks beyond its last
// slot scan on from there.
constexpr std::uint64_t max_seek_index_bytes = std::uint64_t{16} << 20;

void read_header(flv_demuxer& d, abort_callback& abort) {
  std::uint8_t h[flv_header_size];
  if (!read_exact(d, h, flv_header_size, abort)) throw exception_io_data();
  const flv_file_header header = parse_file_header(h);
  if (!header.valid) throw exception_io_data();
  reader_set_first_tag(d, header.data_offset);
}

// Sized once from the file size, so walking never enlarges it; without it seeking still works,
// by scanning, so a failed allocation only drops the feature.
void allocate_seek_index(flv_demuxer& d, abort_callback& abort) {
  const std::uint64_t size = d.file->file_size(abort);
  d.known_size = size;
  if (size == file_size_unknown || !d.file->is_seekable()) return;
  const std::uint64_t slots = (size >> seek_slot_shift) + 2;
  if (slots >= max_seek_slots) return;
  const auto count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(slots, max_seek_index_bytes / sizeof(seek_index_entry)));
  d.seek_index.items.reset(
      static_cast<seek_index_entry*>(heap::allocate_zeroed(count, sizeof(seek_index_entry))));
  d.seek_index.count = d.seek_index.items ? count : 0;
}

// Keeps a copy of the first non-empty script-data tag that is onMetaData; until one comes, the
// first non-empty one stands in. The tag reader has already passed over a tag whose data would
// run past the end of a file of known size, so the copy is sized from a DataSize the file can
// hold. It ends where the file's data ended, so only delivered bytes are ever parsed.
void keep_script_data(flv_demuxer& d, const flv_tag_header& tag, bool& kept_metadata,
                      abort_callback& abort) {
  if (tag.data_size == 0 || kept_metadata) return;

  std::uint8_t name[script_name_probe_size];
  const std::uint64_t start = d.position;
  const std::uint32_t probe = std::min<std::uint32_t>(tag.data_size, sizeof name);
  const bool whole_probe = read_exact(d, name, probe, abort);
  const auto probed = static_cast<std::uint32_t>(d.position - start);
  const bool metadata = is_metadata_script(name, probed);
  if (d.script_data && !metadata) return;  // the stand-in stays; the rest is skipped

  // Owned from the start: the read below may raise.
  heap_ptr<std::uint8_t> copy(static_cast<std::uint8_t*>(heap::allocate(tag.data_size)));
  if (!copy) return;  // passed over; a later script-data tag can still be kept
  std::memcpy(copy.get(), name, probed);
  std::uint32_t delivered = probed;
  if (whole_probe && probe < tag.data_size) {
    // A short read means the end of the data; the next tag header ends the scan.
    read_exact(d, copy.get() + probe, tag.data_size - probe, abort);
    delivered = static_cast<std::uint32_t>(d.position - start);
  }
  d.script_data_end = copy.get() + delivered;
  d.script_data = std::move(copy);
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

void examine_ex_header_tag(flv_demuxer& d, const flv_tag_header& tag, const std::uint8_t* first,
                           std::uint32_t n, ex_candidate& ex, abort_callback& abort) {
  ex.seen = true;
  if (ex.ruled_out || (ex.pending && ex.described)) return;
  std::uint8_t probe[ex_header_probe];
  std::memcpy(probe, first, n);
  std::uint32_t have = n;
  const std::uint32_t want = std::min(tag.data_size, ex_header_probe);
  const std::uint64_t before = d.position;
  if (want > n) {
    read_exact(d, probe + n, want - n, abort);
    have = n + static_cast<std::uint32_t>(d.position - before);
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
void settle_on_ex_header(flv_demuxer& d, const ex_candidate& ex) {
  d.sound_format = sound_format_ex_header;
  d.ex_fourcc = ex.fourcc;
  d.sample_rate = static_cast<std::int32_t>(ex.config.rate);
  d.channels = static_cast<std::int32_t>(ex.config.channels);
  d.bits_per_sample = static_cast<std::int32_t>(ex.config.bits_per_sample);
  d.first_audio_ms = ex.timestamp;
}

struct stream_choice {
  bool settled = false;
  bool played = false;
  codec_family family = codec_family::pcm;
  std::uint32_t aac_object_type = 0;
};

// Reads the first bytes of an audio tag into the demuxer and the setup record. Returns whether
// the tag settles the stream, and with which codec.
stream_choice examine_audio_tag(flv_demuxer& d, const flv_tag_header& tag, decoder_setup& setup,
                                ex_candidate& ex, abort_callback& abort) {
  stream_choice choice;
  if (tag.data_size == 0) return choice;
  std::uint8_t b[4];
  const std::uint32_t n = std::min<std::uint32_t>(tag.data_size, 4);
  if (!read_exact(d, b, n, abort)) return choice;
  if (b[0] >> 4 == sound_code_ex_header) {
    examine_ex_header_tag(d, tag, b, n, ex, abort);
    return choice;
  }
  // A legacy audio tag: side tracks beside it never settle the stream.
  ex.ruled_out = true;
  ex.pending = false;
  if (!ex.seen_legacy) {
    ex.seen_legacy = true;
    d.first_audio_ms = tag.timestamp;
  }

  // Taken from every audio tag that gets this far, also one that is then passed over.
  const audio_header header = parse_audio_header(b[0]);
  const stream_format format = classify_sound_format(header);
  d.sound_format = format.sound_format;
  d.sample_rate = format.sample_rate;
  d.bits_per_sample = header.bits_per_sample;
  d.channels = format.channels;
  setup.sample_rate = header.rate;
  setup.header_rate = header.rate;
  setup.channels = header.channels;

  // The rate bits cannot say 48, 32, 24 kHz and the like, so writers store 44.1 kHz: the MPEG
  // frame header knows better.
  if (header.sound_format == sound_code_mp3 && n == 4) {
    const mpeg_audio_header mpeg = parse_mpeg_audio_header({b[1], b[2], b[3]});
    if (mpeg.valid) {
      d.sample_rate = static_cast<std::int32_t>(mpeg.rate);
      setup.sample_rate = mpeg.rate;
    }
  }

  if (header.sound_format == sound_code_aac) {
    // Raw frames before the sequence header do not settle the stream.
    if (tag.data_size < 4 || b[1] != aac_packet_sequence_header) return stream_choice{};
    const aac_config config = parse_aac_config(b[2], b[3]);
    const aac_setup from = aac_setup_from(config, {setup.sample_rate, setup.channels});
    setup.sample_rate = from.rate;
    setup.channels = from.channels;
    choice.aac_object_type = config.object_type;
  }
  choice.settled = true;
  choice.played = format.played;
  choice.family = format.family;
  return choice;
}

}  // namespace

void open_stream(flv_demuxer& d, file* file_hint, const char* path, open_reason reason,
                 abort_callback& abort) {
  if (reason == open_reason_info_write) throw exception_io_unsupported_format();

  if (file_hint) {
    d.file = file_hint;
    d.file->rewind(abort);
  } else {
    filesystem::g_open(d.file, path, open_mode::read, abort);
  }
  reader_at_file_start(d);
  read_header(d, abort);
  allocate_seek_index(d, abort);

  d.sound_format = d.sample_rate = d.bits_per_sample = d.channels = 0;
  char codec_id[codec_id_buffer_size] = {};
  decoder_setup setup{codec_id, 0, 0, 0, 0, 0};

  stream_choice choice;
  ex_candidate ex;
  flv_tag_header tag;
  bool kept_metadata = false;
  while (!choice.settled) {
    const bool more = read_tag_header(d, tag, abort);
    if (ex.pending && (!more || ++ex.tags_after > ex_header_lookahead_tags ||
                       d.position - ex.at > ex_header_lookahead_bytes)) {
      settle_on_ex_header(d, ex);
      break;
    }
    if (!more) throw exception_io_data();
    if (tag.tag_type == tag_type_script) {
      keep_script_data(d, tag, kept_metadata, abort);
    } else if (tag.tag_type == tag_type_audio) {
      choice = examine_audio_tag(d, tag, setup, ex, abort);
    }
  }
  d.codec_rate = setup.sample_rate;
  d.stream_settled = true;
  // Slots the scan filled may hold side-track tags: the walks after the opening, which pass
  // them over, fill the index anew.
  if (ex.seen)
    for (std::uint32_t k = 0; k < d.seek_index.count; ++k)
      d.seek_index[k] = {};
  if (!choice.played) return;

  unscramble_codec_id(choice.family, choice.aac_object_type, codec_id);
  find_packet_decoder(d.decoder, reason == open_reason_decode, setup, abort);
  if (!d.decoder) return;

  d.decoder->set_property(decoder_property_bits_per_sample, d.bits_per_sample, nullptr, 0);
  if (d.sound_format == sound_format_aac) {
    const std::uint8_t* frame;
    std::uint32_t size;
    if (next_audio_packet(d, frame, size, abort)) d.decoder->prime_first_frame(frame, size, abort);
  }
}

}  // namespace ostrandel
