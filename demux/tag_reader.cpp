#include "demux/tag_reader.h"

namespace ostrandel {
namespace {

// Each slot ends up holding the first audio tag whose record starts at or after the slot's own
// start; walking down from the tag's own slot fills the stretches that held no audio.
void record_in_seek_index(flv_demuxer& d, std::uint64_t tag_start, std::uint32_t timestamp) {
  std::uint64_t k = tag_start >> seek_slot_shift;
  if (k >= d.seek_index.count) return;
  for (auto slot = static_cast<std::uint32_t>(k); d.seek_index[slot].position == 0; --slot) {
    d.seek_index[slot] = {timestamp, tag_start};
    if (slot == 0) break;
  }
}

}  // namespace

bool read_exact(flv_demuxer& d, void* buffer, std::uint32_t count, abort_callback& abort) {
  std::uint32_t got = d.file->read(buffer, count, abort);
  d.position += got;
  return got == count;
}

bool read_tag_header(flv_demuxer& d, flv_tag_header& out, abort_callback& abort) {
  const std::uint64_t tag_start = d.next_tag;
  if (const std::uint64_t gap = d.next_tag - d.position; gap != 0)
    d.position += d.file->skip(gap, abort);

  std::uint8_t h[tag_header_size];
  if (!read_exact(d, h, tag_header_size, abort)) return false;

  out = parse_tag_record_header(h);
  d.next_tag = d.position + out.data_size;

  if (out.tag_type == tag_type_audio && d.seek_index)
    record_in_seek_index(d, tag_start, out.timestamp);
  return true;
}

void reader_at_file_start(flv_demuxer& d) {
  d.position = 0;
  d.next_tag = 0;
}

void reader_set_first_tag(flv_demuxer& d, std::uint32_t data_offset) {
  d.data_offset = data_offset;
  d.next_tag = data_offset;
}

void reader_place_at(flv_demuxer& d, std::uint64_t offset, abort_callback& abort) {
  d.file->seek(offset, abort);
  d.position = d.next_tag = offset;
}

void reader_rewind_to_first_tag(flv_demuxer& d, abort_callback& abort) {
  d.file->rewind(abort);
  d.position = 0;
  d.next_tag = d.data_offset;
}

}  // namespace ostrandel
