#include "demux/stream_length.h"

#include "demux/audio_packet.h"
#include "demux/time_probes.h"

#include <algorithm>

namespace ostrandel {
namespace {

// Read in blocks while searching backwards; a header that straddles a block's end is read with
// the block after it.
constexpr std::uint32_t search_block = 64 * 1024;

struct tail_tag {
  std::uint64_t at = 0;  // offset of the tag header proper (TagType), after PreviousTagSize
  flv_tag_header header;
};

// What the search sees of the file: its claimed size, and reads at absolute offsets. Every read
// is checked against both the size and what the file delivered.
struct tail_reader {
  flv_demuxer& d;
  std::uint64_t size;
  std::uint64_t first_tag;  // the lowest offset a tag header proper may start at
  abort_callback& abort;

  bool read_at(std::uint64_t offset, void* buffer, std::uint32_t count) {
    if (offset > size || size - offset < count) return false;
    return d.reader.read_at(offset, buffer, count, abort) == count;
  }

  // A tag header proper at `at` that is plausible, with all its data inside the file.
  bool complete_tag_at(std::uint64_t at, tail_tag& out) {
    std::uint8_t h[tag_header_proper_size];
    if (at < first_tag || !read_at(at, h, sizeof h) || !plausible_tag_header(h, true)) return false;
    out.at = at;
    out.header = parse_tag_header_proper(h);
    return size - at - tag_header_proper_size >= out.header.data_size;
  }
};

bool is_audio_with_data(const flv_tag_header& h) {
  return h.tag_type == tag_type_audio && h.data_size != 0;
}

// Walks back from `end` (where a PreviousTagSize field ends) through the chain of
// PreviousTagSize fields, each checked against the size of the tag it names, to the first audio
// tag with data. False when a link does not check out or the walk goes too far.
bool walk_back_to_audio(tail_reader& r, std::uint64_t end, tail_tag& out) {
  const std::uint64_t lowest = end > tail_search_bytes ? end - tail_search_bytes : 0;
  for (int step = 0; step < tail_walk_tags && end >= lowest; ++step) {
    std::uint8_t field[previous_tag_size_size];
    if (end < previous_tag_size_size || !r.read_at(end - previous_tag_size_size, field, 4))
      return false;
    const std::uint32_t tag_size = read_be32(field);
    const std::uint64_t record_end = end - previous_tag_size_size;
    if (tag_size < tag_header_proper_size || tag_size > record_end) return false;
    tail_tag tag;
    if (!r.complete_tag_at(record_end - tag_size, tag) ||
        tag.header.data_size + tag_header_proper_size != tag_size)
      return false;
    if (is_audio_with_data(tag.header)) {
      out = tag;
      return true;
    }
    end = tag.at;
  }
  return false;
}

// Searches backwards from `below` (exclusive) down to `lowest` for a complete audio tag that what
// follows confirms. `lowest` bounds the bytes looked at; the block buffer comes from the heap and
// its failure ends the search.
bool search_back_for_audio(tail_reader& r, std::uint64_t below, std::uint64_t lowest,
                           tail_tag& out) {
  constexpr std::uint32_t overlap = tag_header_proper_size - 1;
  heap_ptr<std::uint8_t> block(static_cast<std::uint8_t*>(heap::allocate(search_block + overlap)));
  if (!block) return false;
  lowest = std::max(lowest, r.first_tag);
  for (std::uint64_t block_end = below; block_end > lowest;) {
    const std::uint64_t block_start =
        block_end - lowest > search_block ? block_end - search_block : lowest;
    const std::uint64_t want = std::min<std::uint64_t>(block_end + overlap, r.size) - block_start;
    const std::uint32_t got =
        r.d.reader.read_at(block_start, block.get(), static_cast<std::uint32_t>(want), r.abort);
    for (std::uint64_t at = block_end; at-- > block_start;) {
      const auto i = static_cast<std::uint32_t>(at - block_start);
      if (i + tag_header_proper_size > got) continue;
      const std::uint8_t* h = block.get() + i;
      // An audio tag with data, and a record by the rule every search uses.
      if (h[0] != tag_type_audio || read_be24(h + 1) == 0) continue;
      if (!r.d.reader.record_at(at, h, block.get(), block_start, got, r.abort)) continue;
      out.at = at;
      out.header = parse_tag_header_proper(h);
      return true;
    }
    block_end = block_start;
  }
  return false;
}

// Whether a tag of the stream holds a frame: more than its audio header, and for AAC no
// sequence header.
bool holds_frame(const stream_description& s, const flv_tag& t) {
  const std::uint32_t header = s.is_aac() ? aac_header_bytes : 1;
  if (t.data_size <= header) return false;
  return !s.is_aac() || t.peeked < 2 || t.peek[1] != aac_packet_sequence_header;
}

// Where the last audio tag lies when the tail says nothing (more video after it than the tail
// search reaches): bisection between the last place known to have audio after it and the end,
// each probe looking a few tags on from the first record it finds. The walk then goes up to
// the returned bound.
std::uint64_t last_audio_by_probes(tail_reader& r) {
  flv_demuxer& d = r.d;
  std::uint64_t lo = d.reader.data_offset(), hi = r.size;
  for (int k = 0; k < d.map.anchor_count; ++k)
    lo = std::max(lo, d.map.anchors[k].at.position);
  for (int probes = 0; probes < 64 && hi - lo > d.map.walk_span; ++probes) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    std::uint64_t found;
    if (probe_audio(d, mid, found, r.abort) && found < hi)
      lo = found;
    else
      hi = mid;
  }
  return hi;
}

// The AAC rate in force at the tag record at `position`, as far as the setup history knows it
// once it has met the sessions the map found there: a recording joined after another, or a
// re-publish, has its own sequence header and may have its own rate. Leaves the reader anywhere
// and the history in force where reading stood.
std::uint32_t aac_rate_at(flv_demuxer& d, std::uint64_t position, abort_callback& abort) {
  const std::uint64_t stood = d.reader.next_tag_at();
  meet_session_setup(d, position, abort);
  d.setups.resume_at(position);
  const codec_setup& s = d.setups.in_force();
  const std::uint32_t rate =
      s.family == codec_family::aac && !s.ex_header() && s.codec_rate ? s.codec_rate : 0;
  d.setups.resume_at(stood);
  return rate ? rate : d.stream.timing().aac_rate;
}

// The continuous time line's length up to the last audio tag of the stream that holds a frame,
// at or before the record at `last`: a walk from the best place to start before it.
tags_length length_up_to(tail_reader& r, std::uint64_t last) {
  flv_demuxer& d = r.d;
  const resume_point from = resume_before(d, last, r.abort);
  // The last frame lasts 1024 samples at the rate of the sequence header in force there.
  frame_timing timing = d.stream.timing();
  const bool aac = d.stream.is_aac();
  std::uint32_t aac_rate = aac ? aac_rate_at(d, from.position, r.abort) : 0;
  d.reader.place_at(from, r.abort);
  bool found = false, two = false;
  std::uint32_t last_ms = 0, before_ms = 0;
  double duration = 0;
  flv_tag tag;
  while (d.reader.next(tag, r.abort) && tag.record_at <= last) {
    if (tag.tag_type != tag_type_audio) continue;
    if (aac && tag.peeked == duration_probe_bytes && tag.peek[1] == aac_packet_sequence_header) {
      const codec_setup s = legacy_codec_setup(tag.peek, tag.peeked);
      if (s.family == codec_family::aac && s.codec_rate) aac_rate = s.codec_rate;
    }
    if (!holds_frame(d.stream, tag)) continue;
    two = found;
    before_ms = last_ms;
    last_ms = tag.timestamp;
    if (aac) timing.aac_rate = aac_rate;
    duration = frame_duration_ms(timing, tag.peek, tag.peeked, tag.data_size);
    found = true;
  }
  const std::uint32_t zero_ms = d.stream.time_zero_ms;
  if (!found || last_ms < zero_ms) return {};
  // The codec does not say: the step from the audio tag before it.
  if (duration <= 0 && two) duration = last_ms - before_ms;
  // What the whole decode drops at time zero (Opus's pre-skip) is not played.
  const codec_setup& first = d.stream.setup;
  const double skipped_ms =
      first.pre_skip ? first.pre_skip * 1000.0 / (first.codec_rate ? first.codec_rate : 48000) : 0;
  const double early_ms = last_ms > zero_ms ? d.stream.tags_early_ms : 0;
  const double length = last_ms - zero_ms + early_ms + duration - skipped_ms;
  if (!(length > 0)) return {};
  return {length / 1000.0, (last_ms - zero_ms) / 1000.0, duration > 0 ? duration / 1000.0 : 0};
}

tags_length find_length(tail_reader& r) {
  const std::uint64_t lowest = r.size > tail_search_bytes ? r.size - tail_search_bytes : 0;
  // The length is the line's at the end: every stretch before it is settled.
  correct_time_map(r.d);
  if (ensure_time_map(r.d, r.abort)) settle_time_map(r.d, UINT64_MAX, r.abort);
  tail_tag last;
  if (walk_back_to_audio(r, r.size, last) || search_back_for_audio(r, r.size, lowest, last))
    return length_up_to(r, last.at - previous_tag_size_size);
  return length_up_to(r, last_audio_by_probes(r));
}

}  // namespace

tags_length length_and_last_frame(flv_demuxer& d, abort_callback& abort) {
  tag_reader& reader = d.reader;
  if (!reader.source().is_seekable()) return {};
  const std::uint64_t size = reader.learn_size(abort);
  if (size == file_size_unknown) return {};
  tail_reader r{d, size, std::uint64_t{reader.data_offset()} + previous_tag_size_size, abort};
  return reader.and_back([&] { return find_length(r); }, abort);
}

double length_from_tags(flv_demuxer& d, abort_callback& abort) {
  return length_and_last_frame(d, abort).seconds;
}

}  // namespace ostrandel
