#pragma once

#include <cstdint>

#include "demux/flv_demuxer.h"

namespace ostrandel {

// The reader owns `position` and `next_tag`: these functions are the only code that writes
// them.

// One read of `count` bytes; `position` grows by what came. True only when all of them came.
bool read_exact(flv_demuxer& d, void* buffer, std::uint32_t count, abort_callback& abort);

// How far past a damaged tag record the search for the next good one looks: as far as one tag
// can reach (a header's DataSize is 24 bits), so a corrupted size is covered whole.
inline constexpr std::uint64_t resync_search_bytes = std::uint64_t{16} << 20;

// Moves to the next tag record and reads its header. An audio tag's timestamp comes out as
// stream time (demux/stream_time.h), and the tag is recorded in the seek index. A header that
// cannot be a tag's (its type is none of FLV's, its reserved bits are set, or its data would run
// past the end of a file of known size) is damage: on a seekable file the reader searches on for
// the next good record, at most resync_search_bytes. False at the end of the data, or when the
// search finds nothing.
bool read_tag_header(flv_demuxer& d, flv_tag_header& out, abort_callback& abort);

// The file was just opened or rewound: reading starts at offset 0.
void reader_at_file_start(flv_demuxer& d);

// After the file header: the first tag record lies at `data_offset`.
void reader_set_first_tag(flv_demuxer& d, std::uint32_t data_offset);

// Seeks the file to `offset`, the start of a tag record, and reads on from there with `clock` as
// the stream time so far. When the seek raises, the reader is left as it was.
void reader_place_at(flv_demuxer& d, std::uint64_t offset, const stream_clock& clock,
                     abort_callback& abort);

// Rewinds the file and reads on from the first tag record.
void reader_rewind_to_first_tag(flv_demuxer& d, abort_callback& abort);

// Seeks to `offset` and reads up to `count` bytes there, for searches that look around the
// file; the reader then stands after what came (next_tag with it). Returns the count read.
std::uint32_t reader_read_at(flv_demuxer& d, std::uint64_t offset, void* buffer,
                             std::uint32_t count, abort_callback& abort);

// Where the reader stands, to come back to after reading elsewhere.
struct reader_mark {
  std::uint64_t position;
  std::uint64_t next_tag;
  stream_clock clock;
  bool byte_peeked;
  std::uint8_t peeked_byte;
};

reader_mark mark_reader(const flv_demuxer& d);
void restore_reader(flv_demuxer& d, const reader_mark& mark, abort_callback& abort);

}  // namespace ostrandel
