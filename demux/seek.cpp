#include "demux/seek.h"

#include "demux/numbers.h"
#include "demux/tag_reader.h"

namespace ostrandel {
namespace {

// Seconds count from the stream's time zero, the first audio tag's timestamp, so that a
// recording that starts late seeks like one shifted to 0.
std::uint32_t target_milliseconds(double seconds, std::uint32_t zero_ms) {
  double ms = seconds * 1000.0;
  // Taken as it comes, a negative time would keep the low bits of a negative integer and land
  // somewhere near the end; a time before the start means the start. NaN goes the same way.
  if (!(ms >= 0.0)) ms = 0.0;
  ms += zero_ms;
  if (ms > 4294967295.0) ms = 4294967295.0;
  return static_cast<std::uint32_t>(double_to_int64(ms));
}

// Where a walk resumes: a tag record's start and the stream clock right after its header.
struct resume_point {
  std::uint64_t position;
  stream_clock clock;
};

// The last indexed audio tag at or before the target, or data_offset when there is none.
resume_point indexed_start(const flv_demuxer& d, std::uint32_t target_ms) {
  resume_point start{d.data_offset, {}};
  if (!d.seek_index) return start;
  for (std::uint32_t k = 0; k < d.seek_index.count; ++k) {
    const seek_index_entry& slot = d.seek_index[k];
    if (slot.position == 0 || slot.timestamp_ms > target_ms) break;
    start = {slot.position, clock_of(slot)};
  }
  return start;
}

}  // namespace

void seek_demuxer(flv_demuxer& d, double seconds, abort_callback& abort) {
  if (!d.file->is_seekable()) throw exception_io_object_not_seekable();
  const std::uint32_t target_ms = target_milliseconds(seconds, d.first_audio_ms);

  resume_point candidate = indexed_start(d, target_ms);
  reader_place_at(d, candidate.position, candidate.clock, abort);

  // Headers only: read_tag_header skips every payload, and fills the index on the way. Times
  // are stream times, which never go backwards, so the tag chosen does not depend on where the
  // walk started.
  std::uint32_t before_ms = 0;
  flv_tag_header h;
  while (read_tag_header(d, h, abort)) {
    if (h.tag_type != tag_type_audio) continue;
    const resume_point here{d.next_tag - h.data_size - tag_header_size, d.clock};
    if (h.timestamp <= target_ms) {
      // Of several tags at or before the target the last one met wins.
      candidate = here;
      before_ms = h.timestamp;
      continue;
    }
    const std::uint32_t after = h.timestamp - target_ms;
    const std::uint32_t before = target_ms - before_ms;
    if (after <= before) candidate = here;
    break;
  }

  reader_place_at(d, candidate.position, candidate.clock, abort);
  d.bytes_fed = 0;
  d.samples_out = 0;
  if (d.decoder) d.decoder->reset();
}

}  // namespace ostrandel
