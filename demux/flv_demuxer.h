#pragma once

#include <cstdint>

#include "demux/flv_format.h"
#include "demux/heap.h"
#include "demux/stream_time.h"
#include "host/file.h"
#include "host/packet_decoder.h"

namespace ostrandel {

// A position of 0 marks an empty slot: no tag record starts at offset 0. The timestamp is the
// tag's stream time; the clock's other two values let a walk entered at the slot go on with the
// same stream time as one that came from the start.
struct seek_index_entry {
  std::uint32_t timestamp_ms;
  std::uint64_t position;
  std::uint32_t clock_raw_ms = 0;
  std::uint32_t clock_step_ms = 0;
};

// The stream clock as it stood right after the slot's tag.
inline stream_clock clock_of(const seek_index_entry& slot) {
  return {true, slot.clock_raw_ms, slot.timestamp_ms, slot.clock_step_ms};
}

// The demultiplexer state of one input instance. The members are destroyed in reverse order,
// which is the order required: buffers first, then the decoder, then the file.
struct flv_demuxer {
  service_ptr<ostrandel::file> file;
  service_ptr<packet_decoder> decoder;
  heap_array<seek_index_entry> seek_index;
  heap_ptr<std::uint8_t> script_data;
  const std::uint8_t* script_data_end = nullptr;
  heap_ptr<std::uint8_t> packet_buffer;
  std::uint32_t packet_capacity = 0;  // always a multiple of 64
  std::uint32_t data_offset = 0;
  // Offset of the next byte the file delivers; moved by exactly what each read or skip returns.
  // Only the tag reader writes these two (demux/tag_reader.h).
  std::uint64_t position = 0;
  // Where the next tag record (its PreviousTagSize field) begins.
  std::uint64_t next_tag = 0;
  std::int32_t sound_format = 0;
  std::int32_t sample_rate = 0;
  std::int32_t bits_per_sample = 0;
  std::int32_t channels = 0;
  std::int32_t bytes_fed = 0;
  std::int32_t samples_out = 0;
  // The first audio tag's timestamp: the stream's time zero, for recordings that start late.
  std::uint32_t first_audio_ms = 0;
  // The rate the decoder is set up with (the setup record's), which frames are counted in.
  std::uint32_t codec_rate = 0;
  // The length from the tags, looked for once per instance when track information is first
  // asked for; 0 when there is none.
  bool tags_length_done = false;
  double tags_length = 0;
  // The audio tags' stream time as the tag reader has met them.
  stream_clock clock;
  // The file's size as last asked, for telling implausible tag headers (data past the end);
  // asked again when a tag seems to run past it, since a file being recorded grows.
  std::uint64_t known_size = file_size_unknown;
  // Set once the opening has settled the stream: from then on the tag reader passes over audio
  // tags of another format (side tracks, stray tags) as it passes over video. It reads their
  // first byte to tell; for the stream's own tags that byte is kept here for the payload read.
  bool stream_settled = false;
  bool byte_peeked = false;
  std::uint8_t peeked_byte = 0;
  // The FourCC of a stream settled on an ExHeader (Enhanced FLV) track; 0 otherwise.
  std::uint32_t ex_fourcc = 0;
};

}  // namespace ostrandel
