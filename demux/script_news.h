#pragma once

#include <cstdint>

#include "demux/heap.h"

namespace ostrandel {

struct flv_demuxer;
struct flv_tag;
class abort_callback;

// What the reader meets of script-data tags while it reads packets (onMetaData sent again with
// the next song's title, onTextData, onCuePoint), kept until the instance takes it: each tag's
// data whole, one after another. A tag that does not fit in what is left is passed over.
struct script_news {
  static constexpr std::uint32_t capacity = 64 * 1024;
  // Off until an instance plays: otherwise script tags are skipped unread.
  bool watching = false;
  heap_ptr<std::uint8_t> bytes;  // allocated at the first tag met; none when that fails
  std::uint32_t used = 0;        // records of a 4-byte big-endian size, then the data
  // The last tag kept, until the reader's next record confirms its size: its record, and where
  // it starts among the records.
  bool unconfirmed = false;
  std::uint64_t unconfirmed_record = 0;
  std::uint32_t unconfirmed_from = 0;
};

// Keeps the data of script tag `tag`, the reader standing at its data, unless it is the one the
// opening kept. Its data is read alone, so that what playback reads ends where the header walks
// of seeks and the index see the data end: a short read of it is no news and the walk goes on.
// Raises host exceptions only.
void keep_script_news(flv_demuxer& d, const flv_tag& tag, abort_callback& abort);

// After the reader's next record: a tag kept whose size that record shows to be damaged (the
// record lies inside what it claims) is no news.
void confirm_script_news(flv_demuxer& d);

// Calls `take(data, size)` for each kept tag in the order met, then forgets them.
template <class Take>
void drain_script_news(script_news& news, Take&& take) {
  std::uint32_t at = 0;
  while (at + 4 <= news.used) {
    const std::uint8_t* p = news.bytes.get() + at;
    const std::uint32_t size =
        std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    take(p + 4, size);
    at += 4 + size;
  }
  news.used = 0;
  news.unconfirmed = false;
}

}  // namespace ostrandel
