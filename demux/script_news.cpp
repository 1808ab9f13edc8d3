/*
 * Appends the data of script tags to one buffer as size-prefixed records, the last one provisional
 * until the reader's next record. There is a single pending slot, so confirming has to come before
 * the next keep.
 */
#include "demux/script_news.h"

#include "demux/flv_demuxer.h"

namespace ostrandel {

void keep_script_news(flv_demuxer& d, const flv_tag& tag, abort_callback& abort) {
  if (tag.record_at == d.script.record_at && d.script.data) return;
  script_news& news = d.news;
  if (tag.data_size == 0 || tag.data_size > script_news::capacity - 4 - news.used) return;
  if (!news.bytes) {
    news.bytes.reset(static_cast<std::uint8_t*>(heap::allocate(script_news::capacity)));
    if (!news.bytes) return;
  }
  std::uint8_t* record = news.bytes.get() + news.used;
  // A tag cut short by the end of the data, or by a short read, is no news.
  if (!d.reader.read_exact(record + 4, tag.data_size, abort)) return;
  record[0] = static_cast<std::uint8_t>(tag.data_size >> 24);
  record[1] = static_cast<std::uint8_t>(tag.data_size >> 16);
  record[2] = static_cast<std::uint8_t>(tag.data_size >> 8);
  record[3] = static_cast<std::uint8_t>(tag.data_size);
  news.unconfirmed = true;
  news.unconfirmed_record = tag.record_at;
  news.unconfirmed_from = news.used;
  // Advanced last: after a failed read the next tag overwrites the same bytes. A 300-byte tag adds
  // 304.
  news.used += 4 + tag.data_size;
}

void confirm_script_news(flv_demuxer& d) {
  script_news& news = d.news;
  if (!news.unconfirmed) return;
  news.unconfirmed = false;
  // The pending tag is the last record, so moving the end back to its start drops it alone.
  if (d.reader.bad_size_record() == news.unconfirmed_record) news.used = news.unconfirmed_from;
}

}  // namespace ostrandel
