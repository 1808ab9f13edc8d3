#pragma once

#include "demux/flv_demuxer.h"
#include "tests/support/flv_builder.h"
#include "tests/support/memory_file.h"

namespace ostrandel::testing {

// Places a demuxer whose file is attached as an opening leaves it before the first tag: the
// 9-byte header read, the next tag record at DataOffset, the stream taken to be of
// `sound_format` (AAC: LC, 44.1 kHz stereo) in its usual header bits. Returns false when the
// header is not there.
inline bool place_after_header(flv_demuxer& d, std::int32_t sound_format, abort_callback& abort) {
  std::uint8_t header[flv_header_size];
  if (!d.reader.read_exact(header, flv_header_size, abort)) return false;
  d.reader.set_first_tag(read_be32(header + 5));
  d.stream.sound_format = sound_format;
  const std::uint8_t first[4] = {static_cast<std::uint8_t>(sound_format << 4 | 0x0F),
                                 aac_packet_sequence_header, 0x12, 0x10};
  d.stream.setup = legacy_codec_setup(first, 4);
  d.setups.start(d.stream.setup, d.reader.data_offset());
  return true;
}

// A demuxer over a memory file, placed after the header; the file's counters start from there.
struct demuxer_on_memory {
  service_ptr<memory_file> mem;
  flv_demuxer d;
  abort_callback_none abort;

  explicit demuxer_on_memory(const bytes& file, std::int32_t sound_format = 0) {
    mem = memory_file::make(file);
    d.reader.attach(mem.get());
    place_after_header(d, sound_format, abort);
    mem->reads = 0;
    mem->bytes_read = 0;
  }

  void give_seek_index(std::uint32_t slots) { d.index.allocate_slots(slots); }
};

}  // namespace ostrandel::testing
