#pragma once

#include "demux/flv_demuxer.h"
#include "demux/tag_reader.h"
#include "tests/support/flv_builder.h"
#include "tests/support/memory_file.h"

namespace ostrandel::testing {

// Places a demuxer whose file is set as an opening leaves it before the first tag: the 9-byte
// header read, the next tag record at DataOffset. Returns false when the header is not there.
inline bool place_after_header(flv_demuxer& d, std::int32_t sound_format, abort_callback& abort) {
  std::uint8_t header[flv_header_size];
  reader_at_file_start(d);
  if (!read_exact(d, header, flv_header_size, abort)) return false;
  reader_set_first_tag(d, read_be32(header + 5));
  d.sound_format = sound_format;
  return true;
}

// A zero-filled seek index of `slots` slots.
inline void give_seek_index(flv_demuxer& d, std::uint32_t slots) {
  d.seek_index.items.reset(
      static_cast<seek_index_entry*>(heap::allocate_zeroed(slots, sizeof(seek_index_entry))));
  d.seek_index.count = slots;
}

// A demuxer over a memory file, placed after the header; the file's counters start from there.
struct demuxer_on_memory {
  service_ptr<memory_file> mem;
  flv_demuxer d;
  abort_callback_none abort;

  explicit demuxer_on_memory(const bytes& file, std::int32_t sound_format = 0) {
    mem = memory_file::make(file);
    d.file = mem.get();
    place_after_header(d, sound_format, abort);
    mem->reads = 0;
    mem->bytes_read = 0;
  }

  void give_seek_index(std::uint32_t slots) { testing::give_seek_index(d, slots); }
};

}  // namespace ostrandel::testing
