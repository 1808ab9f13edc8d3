#include "demux/seek.h"

#include "demux/audio_packet.h"
#include "demux/numbers.h"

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

}  // namespace

void seek_demuxer(flv_demuxer& d, double seconds, abort_callback& abort) {
  tag_reader& reader = d.reader;
  if (!reader.source().is_seekable()) throw exception_io_object_not_seekable();
  const std::uint32_t target_ms = target_milliseconds(seconds, d.stream.first_audio_ms);

  resume_point candidate = d.index.last_at_or_before(target_ms, reader.data_offset());
  reader.place_at(candidate, abort);

  // Headers only: the reader skips every payload, and fills the index on the way. Times are
  // stream times, which never go backwards, so the tag chosen does not depend on where the walk
  // started.
  std::uint32_t before_ms = 0;
  flv_tag tag;
  while (reader.next(tag, abort)) {
    if (tag.tag_type != tag_type_audio) continue;
    // Another Enhanced FLV track's tag at the same time would take the landing from the played
    // track's.
    if (!holds_stream_packets(d, tag, abort)) continue;
    const resume_point here{tag.record_at, reader.clock()};
    if (tag.timestamp <= target_ms) {
      // Of several tags at or before the target the last one met wins.
      candidate = here;
      before_ms = tag.timestamp;
      continue;
    }
    const std::uint32_t after = tag.timestamp - target_ms;
    const std::uint32_t before = target_ms - before_ms;
    if (after <= before) candidate = here;
    break;
  }
  reader.place_at(candidate, abort);
}

bool demuxer_seekable(const flv_demuxer& d) {
  return d.index && d.reader.source().is_seekable();
}

}  // namespace ostrandel
