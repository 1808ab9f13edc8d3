#include "demux/audio_packet.h"

#include <cstring>
#include <new>

namespace ostrandel {
namespace {

// Its old contents are not kept. On failure the buffer is left empty and consistent.
void reserve(packet_buffer& b, std::uint32_t size) {
  if (b.capacity >= size) return;
  b.bytes.reset();
  b.capacity = 0;
  const std::uint32_t capacity = (size + 63) & ~std::uint32_t{63};
  auto* block = static_cast<std::uint8_t*>(heap::allocate(capacity));
  if (!block) throw std::bad_alloc();
  b.bytes.reset(block);
  b.capacity = capacity;
}

}  // namespace

bool next_audio_packet(flv_demuxer& d, const std::uint8_t*& data, std::uint32_t& size,
                       abort_callback& abort) {
  // The stream keeps the format found at opening; each tag's own audio header is not looked at.
  const std::int32_t format = d.stream.sound_format;
  const std::uint32_t header_bytes = format == sound_format_aac ? aac_header_bytes : 1;
  flv_tag tag;
  while (d.reader.next(tag, abort)) {
    if (tag.tag_type != tag_type_audio || tag.data_size <= header_bytes) continue;
    // The tag reader may already have read the first bytes, to tell the stream's tags from
    // others.
    const std::uint32_t peeked = tag.peeked;
    reserve(d.packet, tag.data_size);
    std::uint8_t* body = d.packet.bytes.get();
    std::memcpy(body, tag.peek, peeked);
    if (peeked < tag.data_size &&
        !d.reader.read_exact(body + peeked, tag.data_size - peeked, abort))
      continue;
    if (format == sound_format_mp3 && !starts_with_mpeg_sync(body, tag.data_size)) continue;
    // A sequence header: its configuration was taken at opening.
    if (format == sound_format_aac && body[1] == aac_packet_sequence_header) continue;
    data = body + header_bytes;
    size = tag.data_size - header_bytes;
    return true;
  }
  return false;
}

}  // namespace ostrandel
