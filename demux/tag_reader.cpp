#include "demux/tag_reader.h"

namespace ostrandel {
namespace {

// Read in blocks while searching; a record header that straddles a block's end is read with the
// block it starts in.
constexpr std::uint32_t search_block = 64 * 1024;

// Each slot ends up holding the first audio tag whose record starts at or after the slot's own
// start; walking down from the tag's own slot fills the stretches that held no audio.
void record_in_seek_index(flv_demuxer& d, std::uint64_t tag_start, std::uint32_t stream_ms) {
  std::uint64_t k = tag_start >> seek_slot_shift;
  if (k >= d.seek_index.count) return;
  for (auto slot = static_cast<std::uint32_t>(k); d.seek_index[slot].position == 0; --slot) {
    d.seek_index[slot] = {stream_ms, tag_start, d.clock.last_raw, d.clock.step};
    if (slot == 0) break;
  }
}

// Seeks the file to `offset` and has the reader stand there.
void place(flv_demuxer& d, std::uint64_t offset, abort_callback& abort) {
  d.file->seek(offset, abort);
  d.position = d.next_tag = offset;
  d.byte_peeked = false;
}

// The normalised format of an audio tag whose first byte is `b`.
std::int32_t format_of(std::uint8_t b) {
  return classify_sound_format(parse_audio_header(b)).sound_format;
}

// Whether `size` bytes of data from `data_at` lie inside a file of known size. The size is asked
// again when they seem not to, since a file being recorded grows.
bool fits_in_file(flv_demuxer& d, std::uint64_t data_at, std::uint32_t size,
                  abort_callback& abort) {
  if (d.known_size == file_size_unknown) return true;
  auto fits = [&] { return d.known_size >= data_at && d.known_size - data_at >= size; };
  if (fits()) return true;
  d.known_size = d.file->file_size(abort);
  return d.known_size == file_size_unknown || fits();
}

// Where the search has the file: the position is kept true at every read, so that a failed
// search leaves the reader where the file is.
struct search {
  flv_demuxer& d;
  abort_callback& abort;

  // What follows a candidate record confirms it: the record after it is plausible too, or the
  // file ends right after it (with or without the final PreviousTagSize).
  bool confirmed(const std::uint8_t* block, std::uint64_t block_start, std::uint32_t got,
                 std::uint64_t data_end) {
    const std::uint64_t size = d.known_size;
    if (size != file_size_unknown && (data_end == size || data_end + 4 == size)) return true;
    std::uint8_t copy[tag_header_size];
    const std::uint8_t* next;
    std::uint32_t have;
    if (data_end - block_start + tag_header_size <= got) {
      next = block + (data_end - block_start);
      have = tag_header_size;
    } else {
      have = reader_read_at(d, data_end, copy, tag_header_size, abort);
      next = copy;
    }
    if (have == 0 || have == previous_tag_size_size) return size == file_size_unknown;
    return have == tag_header_size && plausible_tag_header(next + previous_tag_size_size, true);
  }

  // The next offset after `from` where a plausible record starts (its StreamID 0 too, which
  // payload bytes seldom are) and what follows confirms it. A joined file's own "FLV" header is
  // no record and is passed over like any damage. Looks at most resync_search_bytes.
  bool next_record(std::uint64_t from, std::uint64_t& found) {
    heap_ptr<std::uint8_t> block(
        static_cast<std::uint8_t*>(heap::allocate(search_block + tag_header_size - 1)));
    if (!block) return false;
    const std::uint64_t limit = from + resync_search_bytes;
    for (std::uint64_t block_start = from; block_start < limit; block_start += search_block) {
      const std::uint32_t got =
          reader_read_at(d, block_start, block.get(), search_block + tag_header_size - 1, abort);
      for (std::uint32_t i = 0; i < search_block && i + tag_header_size <= got; ++i) {
        const std::uint8_t* h = block.get() + i + previous_tag_size_size;
        if (!plausible_tag_header(h, true)) continue;
        const std::uint64_t data_end = block_start + i + tag_header_size + read_be24(h + 1);
        if (d.known_size != file_size_unknown && data_end > d.known_size) continue;
        if (confirmed(block.get(), block_start, got, data_end)) {
          found = block_start + i;
          return true;
        }
      }
      if (got < search_block + tag_header_size - 1) return false;  // the end of the data
    }
    return false;
  }
};

}  // namespace

std::uint32_t reader_read_at(flv_demuxer& d, std::uint64_t offset, void* buffer,
                             std::uint32_t count, abort_callback& abort) {
  place(d, offset, abort);
  const std::uint32_t got = d.file->read(buffer, count, abort);
  d.position += got;
  d.next_tag = d.position;
  return got;
}

bool read_exact(flv_demuxer& d, void* buffer, std::uint32_t count, abort_callback& abort) {
  std::uint32_t got = d.file->read(buffer, count, abort);
  d.position += got;
  return got == count;
}

bool read_tag_header(flv_demuxer& d, flv_tag_header& out, abort_callback& abort) {
  d.byte_peeked = false;
  for (;;) {
    const std::uint64_t tag_start = d.next_tag;
    // After a partial header at the end, next_tag lies behind the position: nothing to skip.
    if (d.next_tag > d.position) d.position += d.file->skip(d.next_tag - d.position, abort);

    std::uint8_t h[tag_header_size];
    if (!read_exact(d, h, tag_header_size, abort)) return false;

    out = parse_tag_record_header(h);
    if (plausible_tag_header(h + previous_tag_size_size, false) &&
        fits_in_file(d, d.position, out.data_size, abort)) {
      d.next_tag = d.position + out.data_size;
      if (out.tag_type == tag_type_audio && d.stream_settled && out.data_size != 0) {
        std::uint8_t first;
        if (!read_exact(d, &first, 1, abort)) return false;
        if (format_of(first) != d.sound_format) continue;  // not the stream's: passed over
        d.byte_peeked = true;
        d.peeked_byte = first;
      }
      if (out.tag_type == tag_type_audio) {
        out.timestamp = d.clock.advance(out.timestamp);
        if (d.seek_index) record_in_seek_index(d, tag_start, out.timestamp);
      }
      return true;
    }
    // Damage: zeros, garbage, a size past the end, the next file's header. Only a seekable
    // file can be searched; elsewhere the stream ends here, quietly.
    if (!d.file->is_seekable()) return false;
    const std::uint64_t damaged_header_end = d.position;
    search s{d, abort};
    std::uint64_t found;
    if (!s.next_record(tag_start + 1, found)) {
      // Nothing: the stream ends here, the reader where the file's data was last delivered (the
      // search may have looked past a size the file claims but does not have).
      place(d, damaged_header_end, abort);
      return false;
    }
    place(d, found, abort);
  }
}

void reader_at_file_start(flv_demuxer& d) {
  d.position = 0;
  d.next_tag = 0;
  d.clock = {};
}

void reader_set_first_tag(flv_demuxer& d, std::uint32_t data_offset) {
  d.data_offset = data_offset;
  d.next_tag = data_offset;
}

void reader_place_at(flv_demuxer& d, std::uint64_t offset, const stream_clock& clock,
                     abort_callback& abort) {
  place(d, offset, abort);
  d.clock = clock;
}

void reader_rewind_to_first_tag(flv_demuxer& d, abort_callback& abort) {
  d.file->rewind(abort);
  d.position = 0;
  d.next_tag = d.data_offset;
  d.clock = {};
  d.byte_peeked = false;
}

reader_mark mark_reader(const flv_demuxer& d) {
  return {d.position, d.next_tag, d.clock, d.byte_peeked, d.peeked_byte};
}

void restore_reader(flv_demuxer& d, const reader_mark& mark, abort_callback& abort) {
  d.file->seek(mark.position, abort);
  d.position = mark.position;
  d.next_tag = mark.next_tag;
  d.clock = mark.clock;
  d.byte_peeked = mark.byte_peeked;
  d.peeked_byte = mark.peeked_byte;
}

}  // namespace ostrandel
