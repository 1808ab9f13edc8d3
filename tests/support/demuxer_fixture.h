#pragma once

#include "demux/flv_demuxer.h"
#include "tests/support/flv_builder.h"
#include "tests/support/memory_file.h"

namespace ostrandel::testing {

// A demuxer over a memory file, placed as an opening leaves it before the first tag: position
// at the end of the 9-byte header, the next tag record at DataOffset.
struct demuxer_on_memory {
  service_ptr<memory_file> mem;
  flv_demuxer d;
  abort_callback_none abort;

  explicit demuxer_on_memory(const bytes& file, std::int32_t sound_format = 0) {
    mem = memory_file::make(file);
    d.file = mem.get();
    std::uint8_t header[9];
    mem->read(header, 9, abort);
    d.position = 9;
    d.data_offset = std::uint32_t{header[5]} << 24 | std::uint32_t{header[6]} << 16 |
                    std::uint32_t{header[7]} << 8 | header[8];
    d.next_tag = d.data_offset;
    d.sound_format = sound_format;
    mem->reads = 0;
    mem->bytes_read = 0;
  }

  // A zero-filled seek index of `slots` slots.
  void give_seek_index(std::uint32_t slots) {
    d.seek_index.items.reset(
        static_cast<seek_index_entry*>(heap::allocate_zeroed(slots, sizeof(seek_index_entry))));
    d.seek_index.count = slots;
  }
};

}  // namespace ostrandel::testing
