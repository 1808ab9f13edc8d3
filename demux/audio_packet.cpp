#include "demux/audio_packet.h"

#include <new>

#include "demux/tag_reader.h"

namespace ostrandel {
namespace {

// The buffer only grows, in 64-byte steps, so steady playback allocates nothing. Its old
// contents are not kept. On failure the record is left empty and consistent.
void reserve_packet_buffer(flv_demuxer& d, std::uint32_t size) {
  if (d.packet_capacity >= size) return;
  d.packet_buffer.reset();
  d.packet_capacity = 0;
  const std::uint32_t capacity = (size + 63) & ~std::uint32_t{63};
  auto* block = static_cast<std::uint8_t*>(heap::allocate(capacity));
  if (!block) throw std::bad_alloc();
  d.packet_buffer.reset(block);
  d.packet_capacity = capacity;
}

}  // namespace

bool next_audio_packet(flv_demuxer& d, const std::uint8_t*& data, std::uint32_t& size,
                       abort_callback& abort) {
  // The stream keeps the format found at opening; each tag's own audio header is not looked at.
  const std::uint32_t header_bytes = d.sound_format == sound_format_aac ? aac_header_bytes : 1;
  flv_tag_header tag;
  while (read_tag_header(d, tag, abort)) {
    if (tag.tag_type != tag_type_audio || tag.data_size <= header_bytes) continue;
    // The tag reader may already have read the first byte, to tell the stream's tags from others.
    const std::uint8_t peeked = d.byte_peeked ? 1 : 0;
    const std::uint8_t first = d.peeked_byte;
    reserve_packet_buffer(d, tag.data_size);
    std::uint8_t* body = d.packet_buffer.get();
    body[0] = first;
    if (!read_exact(d, body + peeked, tag.data_size - peeked, abort)) continue;
    if (d.sound_format == sound_format_mp3 && !starts_with_mpeg_sync(body, tag.data_size)) continue;
    // A sequence header: its configuration was taken at opening.
    if (d.sound_format == sound_format_aac && body[1] == aac_packet_sequence_header) continue;
    data = body + header_bytes;
    size = tag.data_size - header_bytes;
    return true;
  }
  return false;
}

}  // namespace ostrandel
