#pragma once

#include <cstdint>

#include "demux/heap.h"
#include "demux/script_news.h"
#include "demux/seek_index.h"
#include "demux/setup_history.h"
#include "demux/stream_description.h"
#include "demux/tag_reader.h"
#include "demux/time_map.h"

namespace ostrandel {

// The kept copy of the first script-data tag (onMetaData), ending where the file's data ended.
struct script_copy {
  heap_ptr<std::uint8_t> data;
  const std::uint8_t* end = nullptr;
  std::uint64_t record_at = 0;  // where the tag's record starts in the file
};

// The payload of the audio tag last read. Only grows, in 64-byte steps, so steady playback
// allocates nothing.
struct packet_buffer {
  heap_ptr<std::uint8_t> bytes;
  std::uint32_t capacity = 0;  // always a multiple of 64
};

// The FLV demultiplexer of one input instance: each part has its own owner. The members are
// destroyed in reverse order: buffers first, then the reader with the file.
struct flv_demuxer {
  seek_index index;
  tag_reader reader{index};
  time_map map;
  script_copy script;
  packet_buffer packet;
  stream_description stream;
  // The codec setup of the packets being read, and where it changed.
  setup_history setups;
  // Script tags met among the packets, for the running track information.
  script_news news;
};

}  // namespace ostrandel
