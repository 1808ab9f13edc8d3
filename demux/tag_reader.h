#pragma once

#include <cstdint>

#include "demux/flv_demuxer.h"

namespace ostrandel {

constexpr std::uint32_t read_be32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

constexpr std::uint32_t read_be24(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[2];
}

// One read of `count` bytes; `position` grows by what came. True only when all of them came.
bool read_exact(flv_demuxer& d, void* buffer, std::uint32_t count, abort_callback& abort);

// Moves to the next tag record and reads its header, recording audio tags in the seek index.
// False at the end of the data.
bool read_tag_header(flv_demuxer& d, flv_tag_header& out, abort_callback& abort);

}  // namespace ostrandel
