#include "demux/tag_reader.h"

#include <algorithm>

namespace ostrandel {
namespace {

// Read in blocks while searching past damage; a record header that straddles a block's end is
// read with the block it starts in.
constexpr std::uint32_t search_block = 64 * 1024;

// The normalised format of an audio tag whose first byte is `b`.
std::int32_t format_of(std::uint8_t b) {
  return classify_sound_format(parse_audio_header(b)).sound_format;
}

}  // namespace

void tag_reader::attach(file* f) {
  file_ = f;
  position_ = next_tag_ = 0;
  clock_ = {};
  last_audio_ = {};
}

std::uint64_t tag_reader::learn_size(abort_callback& abort) {
  known_size_ = file_->file_size(abort);
  return known_size_;
}

void tag_reader::set_first_tag(std::uint32_t data_offset) {
  data_offset_ = data_offset;
  next_tag_ = data_offset;
}

void tag_reader::settle(const frame_timing& timing) {
  settled_ = true;
  timing_ = timing;
}

double tag_reader::duration_ms(const flv_tag& tag) const noexcept {
  return frame_duration_ms(timing_, tag.peek, tag.peeked, tag.data_size);
}

std::uint32_t tag_reader::duration_us(const flv_tag& tag) const noexcept {
  const double us = duration_ms(tag) * 1000.0;
  return us >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(us);
}

void tag_reader::place(std::uint64_t offset, abort_callback& abort) {
  file_->seek(offset, abort);
  position_ = next_tag_ = offset;
}

std::uint32_t tag_reader::read_at(std::uint64_t offset, void* buffer, std::uint32_t count,
                                  abort_callback& abort) {
  place(offset, abort);
  const std::uint32_t got = file_->read(buffer, count, abort);
  position_ += got;
  next_tag_ = position_;
  return got;
}

bool tag_reader::read_exact(void* buffer, std::uint32_t count, abort_callback& abort) {
  const std::uint32_t got = file_->read(buffer, count, abort);
  position_ += got;
  return got == count;
}

bool tag_reader::fits_in_file(std::uint64_t data_at, std::uint32_t size, abort_callback& abort) {
  if (known_size_ == file_size_unknown) return true;
  auto fits = [&] { return known_size_ >= data_at && known_size_ - data_at >= size; };
  if (fits()) return true;
  known_size_ = file_->file_size(abort);
  return known_size_ == file_size_unknown || fits();
}

bool tag_reader::record_at(std::uint64_t header_at, const std::uint8_t* h, const std::uint8_t* near,
                           std::uint64_t near_at, std::uint32_t near_count, abort_callback& abort) {
  if (!plausible_tag_header(h, true)) return false;
  const std::uint32_t tag_size = tag_header_proper_size + read_be24(h + 1);
  const std::uint64_t data_end = header_at + tag_size;
  const std::uint64_t size = known_size_;
  if (size != file_size_unknown) {
    if (data_end > size) return false;
    if (size - data_end < tag_header_size) return true;  // the file ends within the next header
  }
  std::uint8_t copy[tag_header_size];
  const std::uint8_t* next;
  std::uint32_t have;
  if (data_end >= near_at && data_end - near_at + tag_header_size <= near_count) {
    next = near + (data_end - near_at);
    have = tag_header_size;
  } else {
    have = read_at(data_end, copy, tag_header_size, abort);
    next = copy;
  }
  // Less than a header: the end of a file whose size is not known, or of data a file claims
  // but does not have.
  if (have < tag_header_size) return size == file_size_unknown;
  return read_be32(next) == tag_size || plausible_tag_header(next + previous_tag_size_size, true);
}

// A joined file's own "FLV" header is no record and is passed over like any damage. A failed
// search leaves the reader where the file is.
bool tag_reader::search_record(std::uint64_t from, std::uint64_t limit, std::uint32_t block,
                               std::uint64_t& found, abort_callback& abort) {
  const std::uint32_t block_bytes = block + tag_header_size - 1;
  heap_ptr<std::uint8_t> buffer(static_cast<std::uint8_t*>(heap::allocate(block_bytes)));
  if (!buffer) return false;
  const std::uint64_t end = limit > UINT64_MAX - from ? UINT64_MAX : from + limit;
  for (std::uint64_t block_start = from; block_start < end; block_start += block) {
    const std::uint32_t got = read_at(block_start, buffer.get(), block_bytes, abort);
    for (std::uint32_t i = 0; i < block && i + tag_header_size <= got; ++i) {
      const std::uint8_t* h = buffer.get() + i + previous_tag_size_size;
      if (record_at(block_start + i + previous_tag_size_size, h, buffer.get(), block_start, got,
                    abort)) {
        found = block_start + i;
        return true;
      }
    }
    if (got < block_bytes) return false;  // the end of the data
  }
  return false;
}

bool tag_reader::next_record(flv_tag& out, abort_callback& abort) {
  for (;;) {
    const std::uint64_t tag_start = next_tag_;
    // After a partial header at the end, next_tag lies behind the position: nothing to skip.
    if (next_tag_ > position_) position_ += file_->skip(next_tag_ - position_, abort);

    std::uint8_t h[tag_header_size];
    if (!read_exact(h, tag_header_size, abort)) return false;

    const flv_tag_header header = parse_tag_record_header(h);
    if (plausible_tag_header(h + previous_tag_size_size, false) &&
        fits_in_file(position_, header.data_size, abort)) {
      next_tag_ = position_ + header.data_size;
      out = {tag_start, header.tag_type, header.data_size, header.timestamp, header.timestamp};
      if (out.tag_type != tag_type_audio || !settled_ || out.data_size == 0) return true;
      const std::uint32_t want = std::min(out.data_size, duration_probe_bytes);
      const std::uint64_t before = position_;
      // Fewer bytes than asked are left for the packet reader to find short too.
      read_exact(out.peek, want, abort);
      out.peeked = static_cast<std::uint8_t>(position_ - before);
      if (out.peeked == 0) return false;                             // the end of the data
      if (format_of(out.peek[0]) != timing_.sound_format) continue;  // not the stream's
      return true;
    }
    // Damage: zeros, garbage, a size past the end, the next file's header. Only a seekable
    // file can be searched; elsewhere the stream ends here, quietly.
    if (!file_->is_seekable()) return false;
    const std::uint64_t damaged_header_end = position_;
    std::uint64_t found;
    if (!search_record(tag_start + 1, resync_search_bytes, search_block, found, abort)) {
      // Nothing: the stream ends here, the reader where the file's data was last delivered (the
      // search may have looked past a size the file claims but does not have).
      place(damaged_header_end, abort);
      return false;
    }
    place(found, abort);
  }
}

bool tag_reader::confirming() {
  return known_size_ != file_size_unknown && file_->is_seekable();
}

// The raw timestamps of up to `count` audio tags of the stream that follow, within
// lookahead_tags tags; the reader is put back where it was.
int tag_reader::following_raw(std::uint32_t* raw, int count, abort_callback& abort) {
  const reader_mark here = mark();
  int n = 0;
  try {
    flv_tag t;
    for (int tags = 0; n < count && tags < lookahead_tags && next_record(t, abort); ++tags)
      if (t.tag_type == tag_type_audio) raw[n++] = t.raw_timestamp;
  } catch (...) {
    // Back where the walk was; should that fail too, the reader stands where the file is.
    try {
      restore(here, abort);
    } catch (...) {
    }
    throw;
  }
  restore(here, abort);
  return n;
}

bool tag_reader::confirmed(clock_event e, std::uint32_t raw, abort_callback& abort) {
  const bool looked_for = e == clock_event::fall_back || e == clock_event::jump ||
                          (e == clock_event::standing && clock_.step == 0 && !clock_.in_run &&
                           clock_.last_duration_us != 0);
  if (!looked_for) return confirmed_without_looking(clock_, e, raw);
  if (!confirming()) return confirmed_without_looking(clock_, e, raw);
  std::uint32_t next[confirming_tags];
  const int n = following_raw(next, e == clock_event::standing ? 1 : confirming_tags, abort);
  // No tag after a jump: nothing says it is damaged. No tag after a fall back: nothing says it
  // is a restart.
  if (e == clock_event::jump) {
    for (int i = 0; i < n; ++i)
      if (next[i] < raw) return false;
    return true;
  }
  if (n == 0) return false;
  for (int i = 0; i < n; ++i) {
    if (e == clock_event::standing && next[i] != raw) return false;
    if (e == clock_event::fall_back && next[i] >= clock_.last_raw) return false;
  }
  return true;
}

bool tag_reader::next(flv_tag& out, abort_callback& abort) {
  if (!next_record(out, abort)) return false;
  if (out.tag_type != tag_type_audio) return true;
  const stream_clock before = clock_;
  const clock_event e = clock_.event_of(out.raw_timestamp);
  const bool sure = confirmed(e, out.raw_timestamp, abort);
  out.timestamp = clock_.advance(out.raw_timestamp, sure);
  clock_.last_duration_us = duration_us(out);
  last_audio_ = {out.record_at, before};
  index_.record(out.record_at, out.timestamp, before);
  return true;
}

void tag_reader::place_at(const resume_point& at, abort_callback& abort) {
  place(at.position, abort);
  clock_ = at.clock;
}

void tag_reader::rewind_to_first_tag(abort_callback& abort) {
  file_->rewind(abort);
  position_ = 0;
  next_tag_ = data_offset_;
  clock_ = {};
}

void tag_reader::restore(const reader_mark& mark, abort_callback& abort) {
  file_->seek(mark.position, abort);
  position_ = mark.position;
  next_tag_ = mark.next_tag;
  clock_ = mark.clock;
}

}  // namespace ostrandel
