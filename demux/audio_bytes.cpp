/*
 * Sums audio payload sizes from tag headers in a walk wrapped by and_back, then scales the sum up
 * if the budget ended the walk early.
 */
#include "demux/audio_bytes.h"

namespace ostrandel {
namespace {

struct counted_bytes {
  std::uint64_t audio = 0;
  std::uint64_t reached = 0;  // where the walk stopped short of the end; 0 when it did not
};

counted_bytes count(flv_demuxer& d, std::uint64_t first, std::uint64_t budget,
                    abort_callback& abort) {
  const std::uint32_t header_bytes = d.stream.is_aac() ? aac_header_bytes : 1;
  counted_bytes n;
  d.reader.place_at({first, {}}, abort);
  flv_tag tag;
  while (d.reader.next(tag, abort)) {
    // Tested before counting, so the sum covers exactly the records from `first` up to `reached`.
    if (tag.record_at - first >= budget) {
      n.reached = tag.record_at;
      break;
    }
    // The size test keeps the unsigned subtraction from wrapping.
    if (tag.tag_type == tag_type_audio && tag.data_size > header_bytes)
      n.audio += tag.data_size - header_bytes;
  }
  return n;
}

}  // namespace

std::uint64_t audio_payload_bytes(flv_demuxer& d, std::uint64_t budget, abort_callback& abort) {
  tag_reader& reader = d.reader;
  if (!reader.source().is_seekable()) return 0;
  const std::uint64_t size = reader.learn_size(abort);
  if (size == file_size_unknown) return 0;
  const std::uint64_t first = reader.data_offset();
  const counted_bytes n = reader.and_back([&] { return count(d, first, budget, abort); }, abort);
  // A finished walk leaves `reached` at 0 and returns its exact count here.
  if (n.reached <= first || size <= n.reached) return n.audio;
  // With first 100, reached 1100 and size 4100 the share is 4, so 900 counted bytes become 3600.
  const double share = static_cast<double>(size - first) / static_cast<double>(n.reached - first);
  return static_cast<std::uint64_t>(static_cast<double>(n.audio) * share);
}

}  // namespace ostrandel
