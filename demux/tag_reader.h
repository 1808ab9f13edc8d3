#pragma once

#include <cstdint>

#include "demux/flv_demuxer.h"

namespace ostrandel {

// The reader owns `position` and `next_tag`: these functions are the only code that writes
// them.

// One read of `count` bytes; `position` grows by what came. True only when all of them came.
bool read_exact(flv_demuxer& d, void* buffer, std::uint32_t count, abort_callback& abort);

// Moves to the next tag record and reads its header, recording audio tags in the seek index.
// False at the end of the data.
bool read_tag_header(flv_demuxer& d, flv_tag_header& out, abort_callback& abort);

// The file was just opened or rewound: reading starts at offset 0.
void reader_at_file_start(flv_demuxer& d);

// After the file header: the first tag record lies at `data_offset`.
void reader_set_first_tag(flv_demuxer& d, std::uint32_t data_offset);

// Seeks the file to `offset`, the start of a tag record, and reads on from there. When the seek
// raises, the reader is left as it was.
void reader_place_at(flv_demuxer& d, std::uint64_t offset, abort_callback& abort);

// Rewinds the file and reads on from the first tag record.
void reader_rewind_to_first_tag(flv_demuxer& d, abort_callback& abort);

}  // namespace ostrandel
