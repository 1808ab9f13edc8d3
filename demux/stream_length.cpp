#include "demux/stream_length.h"

#include <algorithm>

#include "demux/tag_reader.h"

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
    return reader_read_at(d, offset, buffer, count, abort) == count;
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

// What follows a complete audio tag's data confirms it: the file ends within the next record's
// header, or its own PreviousTagSize names it (a zero-filled or garbage tail may follow), or the
// next record's header is plausible (a recording cut in the middle of the next tag).
bool confirmed_by_what_follows(tail_reader& r, std::uint64_t data_end, std::uint32_t tag_size) {
  std::uint8_t after[tag_header_size];
  if (data_end + tag_header_size > r.size) return true;
  if (!r.read_at(data_end, after, sizeof after)) return false;
  return read_be32(after) == tag_size || plausible_tag_header(after + 4, true);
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
    const std::uint64_t got =
        reader_read_at(r.d, block_start, block.get(), static_cast<std::uint32_t>(want), r.abort);
    for (std::uint64_t at = block_end; at-- > block_start;) {
      const std::uint64_t i = at - block_start;
      if (i + tag_header_proper_size > got) continue;
      const std::uint8_t* h = block.get() + i;
      if (h[0] != tag_type_audio || !plausible_tag_header(h, true)) continue;
      const flv_tag_header header = parse_tag_header_proper(h);
      if (header.data_size == 0) continue;
      const std::uint64_t data_end = at + tag_header_proper_size + header.data_size;
      if (data_end > r.size) continue;
      if (!confirmed_by_what_follows(r, data_end, tag_header_proper_size + header.data_size))
        continue;
      out.at = at;
      out.header = header;
      return true;
    }
    block_end = block_start;
  }
  return false;
}

// The last audio tag's own duration in milliseconds, where its payload says it.
double payload_duration_ms(tail_reader& r, const tail_tag& last) {
  const flv_demuxer& d = r.d;
  const std::uint32_t payload = last.header.data_size - 1;
  switch (d.sound_format) {
    case sound_format_mp3: {
      std::uint8_t b[4];
      if (last.header.data_size < 4 || !r.read_at(last.at + tag_header_proper_size, b, 4)) return 0;
      const mpeg_audio_header mpeg = parse_mpeg_audio_header({b[1], b[2], b[3]});
      return mpeg.valid ? 1000.0 * mpeg.samples_per_frame / mpeg.rate : 0;
    }
    case sound_format_aac:
      return d.codec_rate ? 1000.0 * aac_frame_samples / d.codec_rate : 0;
    case sound_format_pcm: {
      const std::int64_t frame_bytes = std::int64_t{d.channels} * (d.bits_per_sample / 8);
      if (frame_bytes <= 0 || d.sample_rate <= 0) return 0;
      return 1000.0 * static_cast<double>(payload / frame_bytes) / d.sample_rate;
    }
    default:
      return 0;
  }
}

// The tail's timestamp lies before the first one: the time line restarted or wrapped on the way,
// and only a walk over the tag headers (payloads skipped) tells the stream time at the end. It
// starts from the furthest slot the seek index holds, and fills the index on its way.
double length_by_walking(tail_reader& r) {
  flv_demuxer& d = r.d;
  std::uint64_t start = d.data_offset;
  stream_clock clock;
  for (std::uint32_t k = 0; k < d.seek_index.count && d.seek_index[k].position != 0; ++k) {
    start = d.seek_index[k].position;
    clock = clock_of(d.seek_index[k]);
  }
  reader_place_at(d, start, clock, r.abort);
  tail_tag last;
  std::uint32_t before_ms = 0;
  bool found = false, two = false;
  flv_tag_header h;
  while (read_tag_header(d, h, r.abort)) {
    if (!is_audio_with_data(h)) continue;
    two = found;
    before_ms = last.header.timestamp;
    last = {d.next_tag - h.data_size - tag_header_proper_size, h};
    found = true;
  }
  if (!found || last.header.timestamp < d.first_audio_ms) return 0;
  double duration = payload_duration_ms(r, last);
  if (duration <= 0 && two) duration = last.header.timestamp - before_ms;
  return (last.header.timestamp - d.first_audio_ms + duration) / 1000.0;
}

double find_length(tail_reader& r) {
  const std::uint64_t lowest = r.size > tail_search_bytes ? r.size - tail_search_bytes : 0;
  tail_tag last;
  if (!walk_back_to_audio(r, r.size, last) && !search_back_for_audio(r, r.size, lowest, last))
    return 0;
  if (last.header.timestamp < r.d.first_audio_ms) return length_by_walking(r);
  double duration = payload_duration_ms(r, last);
  if (duration <= 0) {
    // The codec does not say: the step from the audio tag before it.
    tail_tag before;
    if (walk_back_to_audio(r, last.at, before) ||
        search_back_for_audio(
            r, last.at, last.at > tail_search_bytes ? last.at - tail_search_bytes : 0, before)) {
      if (before.header.timestamp <= last.header.timestamp)
        duration = last.header.timestamp - before.header.timestamp;
    }
  }
  return (last.header.timestamp - r.d.first_audio_ms + duration) / 1000.0;
}

}  // namespace

double length_from_tags(flv_demuxer& d, abort_callback& abort) {
  if (!d.file->is_seekable()) return 0;
  const std::uint64_t size = d.file->file_size(abort);
  if (size == file_size_unknown) return 0;
  tail_reader r{d, size, std::uint64_t{d.data_offset} + previous_tag_size_size, abort};
  const reader_mark mark = mark_reader(d);
  double length = 0;
  try {
    length = find_length(r);
  } catch (...) {
    // Back where the reader was; should that fail too, it stands where the file is.
    try {
      restore_reader(d, mark, abort);
    } catch (...) {
    }
    throw;
  }
  restore_reader(d, mark, abort);
  return length;
}

}  // namespace ostrandel
