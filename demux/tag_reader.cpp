#include "demux/tag_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "demux/ex_audio.h"

namespace ostrandel {
namespace {

// Read in blocks while searching; a record header that straddles a block's end is read with the
// block it starts in.
constexpr std::uint32_t search_block = 64 * 1024;

// Whether an audio tag whose first byte is `b` is an Enhanced FLV (ExHeader) one.
bool ex_header_byte(std::uint8_t b) {
  return (b >> 4) == sound_code_ex_header;
}

// An FLV file header at `b` (at least flv_header_size bytes): the start of a joined file.
bool file_header_at(const std::uint8_t* b) {
  std::uint8_t h[flv_header_size];
  std::memcpy(h, b, sizeof h);
  return parse_file_header(h).valid;
}

// Enough of a side track's tag for its layout, FourCC and track id.
constexpr std::uint32_t side_track_probe = 16;

}  // namespace

void tag_reader::attach(file* f) {
  file_ = f;
  position_ = next_tag_ = 0;
  clock_ = {};
  from_start_ = true;
  last_audio_ = {};
  zero_known_ = turned_before_zero_ = false;
  zero_ms_ = 0;
  previous_size_ = previous_size_unknown;
  carrying_ = false;
  searched_ = false;
  bad_size_record_ = no_record;
}

std::uint64_t tag_reader::learn_size(abort_callback& abort) {
  known_size_ = file_->file_size(abort);
  return known_size_;
}

void tag_reader::set_first_tag(std::uint32_t data_offset) {
  data_offset_ = data_offset;
  next_tag_ = data_offset;
  previous_size_ = 0;
}

void tag_reader::settle(const frame_timing& timing) {
  settled_ = true;
  timing_ = timing;
  ex_header_stream_ = timing.sound_format == sound_format_ex_header;
}

double tag_reader::duration_ms(const flv_tag& tag) const noexcept {
  return frame_duration_ms(timing_, tag.peek, tag.peeked, tag.data_size);
}

std::uint32_t tag_reader::duration_us(const flv_tag& tag) const noexcept {
  const double us = duration_ms(tag) * 1000.0;
  return us >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(us);
}

std::uint64_t tag_reader::duration_ticks(const flv_tag& tag) const noexcept {
  const double ticks = std::round(duration_ms(tag) * grid_ticks_per_ms);
  return ticks > 0 && ticks < 1.8e19 ? static_cast<std::uint64_t>(ticks) : 0;
}

void tag_reader::place(std::uint64_t offset, abort_callback& abort) {
  file_->seek(offset, abort);
  position_ = next_tag_ = offset;
  previous_size_ = previous_size_unknown;
  carrying_ = false;
}

std::uint32_t tag_reader::read_at(std::uint64_t offset, void* buffer, std::uint32_t count,
                                  abort_callback& abort) {
  place(offset, abort);
  const std::uint32_t got = file_->read(buffer, count, abort);
  bytes_read_ += got;
  position_ += got;
  next_tag_ = position_;
  note_short(got, count);
  return got;
}

bool tag_reader::read_exact(void* buffer, std::uint32_t count, abort_callback& abort) {
  const std::uint32_t got = file_->read(buffer, count, abort);
  bytes_read_ += got;
  position_ += got;
  note_short(got, count);
  return got == count;
}

bool tag_reader::read_rest(std::uint8_t* buffer, std::uint32_t count, abort_callback& abort) {
  // Only a read that ends the tag can take the next header with it, and only a seekable file
  // can be searched when that header does not confirm the tag.
  if (position_ > next_tag_ || next_tag_ - position_ != count || !file_->is_seekable() ||
      previous_size_ == previous_size_unknown)
    return read_exact(buffer, count, abort);
  const std::uint32_t want = count + tag_header_size;
  std::uint32_t got = file_->read(buffer, want, abort);
  bytes_read_ += got;
  position_ += got;
  note_short(got, want);
  if (got < count) return false;
  if (got < want && known_size_ != file_size_unknown && position_ < known_size_) {
    // The read came short before the end: the next header is read on its own, as a walk over
    // the headers reads it, so that neither where the data ends nor whether that header
    // confirms the tag's size hangs on this read's size.
    file_->seek(next_tag_, abort);
    position_ = next_tag_;
    const std::uint32_t header = file_->read(buffer + count, tag_header_size, abort);
    bytes_read_ += header;
    position_ += header;
    note_short(header, tag_header_size);
    got = count + header;
  }
  carried_count_ = got - count;
  std::memcpy(carried_, buffer + count, carried_count_);
  carrying_ = true;
  if (confirms_last(carried_, carried_count_, abort)) return true;
  std::uint64_t found = 0;
  const std::uint64_t tag_end = next_tag_;
  // Nothing found, or the next record past the tag's end: the damage lies after the tag, which
  // stands; next() meets that damage, from the tag's end.
  if (!and_back([&] { return search_after(tag_end, true, found, abort); }, abort) ||
      found >= tag_end)
    return true;
  if (observer_) tell_bad_size(mark(), found);
  bad_size_record_ = last_record_at_;
  ++damage_count_;
  place(found, abort);
  return false;
}

bool tag_reader::confirms_last(const std::uint8_t* h, std::uint32_t got, abort_callback& abort) {
  if (got < tag_header_size) return true;  // the end of the data
  if (previous_size_ != previous_size_unknown && read_be32(h) == previous_size_) return true;
  return plausible_tag_header(h + previous_tag_size_size, false) &&
         fits_in_file(next_tag_ + tag_header_size, read_be24(h + previous_tag_size_size + 1),
                      abort);
}

bool tag_reader::search_after(std::uint64_t tag_start, bool from_last, std::uint64_t& found,
                              abort_callback& abort) {
  const std::uint64_t from = from_last ? last_data_at_ : tag_start + 1;
  if (!searched_ || searched_from_ != from || searched_tag_start_ != tag_start) {
    std::uint64_t at = 0;
    bool hit = search_from(from, tag_start, at, abort);
    // A record inside the last tag's data takes its size as damaged only when its
    // PreviousTagSize names the size the tag then has, as its writer wrote it, or when it is
    // a joined file's first; else the search goes on from the damage, as for any other.
    if (hit && from_last && at < tag_start && !ends_last_tag(at, abort))
      hit = search_from(tag_start + 1, tag_start, at, abort);
    searched_ = true;
    searched_from_ = from;
    searched_tag_start_ = tag_start;
    search_hit_ = hit;
    search_found_ = at;
  }
  found = search_found_;
  return search_hit_;
}

bool tag_reader::search_from(std::uint64_t from, std::uint64_t tag_start, std::uint64_t& found,
                             abort_callback& abort) {
  const std::uint64_t reach = tag_start + 1 - from + resync_search_bytes;
  bool hit = search_record(from, reach, search_block, found, abort);
  searched_bytes_ = resync_search_bytes;
  const std::uint64_t window_end = from + reach;
  if (!hit && look_on_ && known_size_ != file_size_unknown && known_size_ > window_end) {
    // A record that starts inside the window's last bytes was looked at already.
    hit = search_record(window_end, known_size_ - window_end, look_on_block, found, abort);
    searched_bytes_ = known_size_ - (tag_start + 1);
  }
  return hit;
}

bool tag_reader::ends_last_tag(std::uint64_t record, abort_callback& abort) {
  std::uint8_t b[flv_header_size + previous_tag_size_size];
  if (record >= last_data_at_ + flv_header_size) {
    // A recording cut inside its last tag, with another file joined on: that file's header,
    // then its first PreviousTagSize (0), lie inside what the cut tag claims.
    if (read_at(record - flv_header_size, b, sizeof b, abort) != sizeof b) return false;
    if (file_header_at(b) && read_be32(b + 5) == flv_header_size &&
        read_be32(b + flv_header_size) == 0)
      return true;
  } else if (read_at(record, b + flv_header_size, previous_tag_size_size, abort) !=
             previous_tag_size_size) {
    return false;
  }
  return read_be32(b + flv_header_size) == record - last_data_at_ + tag_header_proper_size;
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
    for (std::uint32_t i = 0; i < block && i + tag_header_size <= got && block_start + i < end;
         ++i) {
      const std::uint8_t* h = buffer.get() + i + previous_tag_size_size;
      // Most bytes can start no tag header: passed over before the whole rule is asked.
      if (!plausible_tag_header(h, true)) continue;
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

void tag_reader::tell_previous_size(std::uint64_t at, std::uint32_t field) const {
  if (previous_size_ == previous_size_unknown || field == previous_size_) return;
  stream_finding f = make_finding(finding_code::prev_tag_size, at);
  f.value[0] = field;
  f.value[1] = previous_size_;
  observer_.tell(f);
}

void tag_reader::tell_end(std::uint64_t at, const std::uint8_t* h, std::uint32_t got) const {
  if (got == 0) return;  // the file ends where a record would start
  stream_finding f = make_finding(finding_code::truncated, at);
  f.timed = clock_.started;
  f.stream_ms = clock_.last_stream;
  if (got < previous_tag_size_size) {
    f.value[0] = previous_tag_size_size - got;
    observer_.tell(f);
    return;
  }
  tell_previous_size(at, read_be32(h));
  if (got == previous_tag_size_size) return;  // the final PreviousTagSize, as writers end a file
  // The loose test reads the TagType byte alone, which came.
  if (!plausible_tag_header(h + previous_tag_size_size, false)) {
    // No tag's start: bytes after the last record that are none.
    f.code = finding_code::damage;
    f.level = level_of(f.code);
    f.value[0] = got;
    observer_.tell(f);
    return;
  }
  // Inside a tag header: what is missing of it, and of the data it names once its size came.
  double missing = tag_header_size - got;
  if (got >= previous_tag_size_size + 4) missing += read_be24(h + previous_tag_size_size + 1);
  f.value[0] = missing;
  observer_.tell(f);
}

void tag_reader::tell_damage(std::uint64_t at, const std::uint8_t* h, bool plausible, bool found,
                             std::uint64_t found_at, std::uint64_t searched) const {
  stream_finding f = make_finding(finding_code::damage, at);
  f.timed = clock_.started;
  f.stream_ms = clock_.last_stream;
  // A second file's header, after the first file's final PreviousTagSize or without it.
  for (const std::uint32_t skip : {previous_tag_size_size, 0u}) {
    if (file_header_at(h + skip)) {
      f.code = finding_code::joined;
      f.level = level_of(f.code);
      f.offset = at + skip;
      observer_.tell(f);
      return;
    }
  }
  const bool size_known = known_size_ != file_size_unknown;
  if (found) {
    f.value[0] = static_cast<double>(found_at - at);
  } else if (plausible) {
    // A header that names more data than the file holds, and nothing after it.
    const std::uint64_t data_end = at + tag_header_size + read_be24(h + previous_tag_size_size + 1);
    f.code = finding_code::truncated;
    f.level = level_of(f.code);
    f.value[0] =
        size_known && data_end > known_size_ ? static_cast<double>(data_end - known_size_) : 0;
  } else {
    // Nothing that is a record within the search: the rest of the file is passed over.
    f.value[0] = size_known && known_size_ > at ? static_cast<double>(known_size_ - at) : 0;
    f.value[1] = static_cast<double>(searched);
  }
  observer_.tell(f);
}

void tag_reader::tell_bad_size(const reader_mark& last, std::uint64_t found) const {
  stream_finding f = make_finding(finding_code::bad_size, last.last_record_at);
  f.timed = clock_.started;
  f.stream_ms = clock_.last_stream;
  f.value[0] = last.previous_size - tag_header_proper_size;
  f.value[1] = static_cast<double>(found - last.last_data_at);
  observer_.tell(f);
}

void tag_reader::tell_side_track(const flv_tag& tag, abort_callback& abort) {
  if (!ex_header_byte(tag.peek[0]) || ex_header_stream_) return;
  std::uint8_t probe[side_track_probe];
  std::memcpy(probe, tag.peek, tag.peeked);
  std::uint32_t have = tag.peeked;
  if (tag.data_size > have && side_track_probe > have) {
    const std::uint32_t want = std::min(tag.data_size, side_track_probe) - have;
    const std::uint64_t before = position_;
    read_exact(probe + have, want, abort);
    have += static_cast<std::uint32_t>(position_ - before);
  }
  ex_audio_track track;
  stream_finding f = make_finding(finding_code::side_tracks, tag.record_at);
  f.timed = clock_.started;
  f.stream_ms = clock_.last_stream;
  f.value[0] = -1;
  if (read_ex_audio_track(probe, have, track)) {
    f.value[0] = track.track_id;
    f.text = ex_codec_name(track.fourcc);
  }
  observer_.tell(f);
}

void tag_reader::tell_turn(const flv_tag& tag, bool restart, std::uint32_t raw_before) const {
  stream_finding f =
      make_finding(restart ? finding_code::restart : finding_code::gap, tag.record_at);
  f.timed = true;
  f.stream_ms = tag.timestamp;
  if (restart) {
    f.value[0] = raw_before;
    f.value[1] = tag.raw_timestamp;
  } else {
    f.value[0] = tag.raw_timestamp - raw_before;
  }
  observer_.tell(f);
}

bool tag_reader::read_record(flv_tag& out, bool telling, bool counting, abort_callback& abort) {
  // The tag handed out last: side tracks passed over on the way are not, nor their sizes.
  const std::uint64_t handed_out = last_record_at_;
  for (;;) {
    const std::uint64_t tag_start = next_tag_;
    std::uint8_t h[tag_header_size];
    std::uint64_t header_at;
    std::uint32_t got;
    if (carrying_ && position_ == next_tag_ + carried_count_) {
      // Read with the tag's data before it.
      carrying_ = false;
      std::memcpy(h, carried_, carried_count_);
      header_at = tag_start;
      got = carried_count_;
    } else {
      carrying_ = false;
      // After a partial header at the end, next_tag lies behind the position: nothing to skip.
      if (next_tag_ > position_) position_ += file_->skip(next_tag_ - position_, abort);
      header_at = position_;
      read_exact(h, tag_header_size, abort);
      got = static_cast<std::uint32_t>(position_ - header_at);
    }
    if (got < tag_header_size) {
      if (telling && header_at == tag_start) tell_end(tag_start, h, got);
      return false;
    }

    const flv_tag_header header = parse_tag_record_header(h);
    const bool plausible = plausible_tag_header(h + previous_tag_size_size, false);
    if (plausible && fits_in_file(position_, header.data_size, abort)) {
      if (telling) tell_previous_size(tag_start, read_be32(h));
      previous_size_ = tag_header_proper_size + header.data_size;
      last_record_at_ = tag_start;
      last_data_at_ = position_;
      next_tag_ = position_ + header.data_size;
      out = {tag_start, header.tag_type, header.data_size, header.timestamp, header.timestamp};
      if (out.tag_type != tag_type_audio || !settled_ || out.data_size == 0) return true;
      if (out.data_size > max_audio_tag_bytes) {
        if (telling) {
          stream_finding f = make_finding(finding_code::oversized, tag_start);
          f.timed = clock_.started;
          f.stream_ms = clock_.last_stream;
          f.value[0] = out.data_size;
          observer_.tell(f);
        }
        continue;
      }
      const std::uint32_t want = std::min(out.data_size, duration_probe_bytes);
      const std::uint64_t before = position_;
      // Fewer bytes than asked are left for the packet reader to find short too.
      read_exact(out.peek, want, abort);
      out.peeked = static_cast<std::uint8_t>(position_ - before);
      if (out.peeked == 0) return false;                       // the end of the data
      if (ex_header_byte(out.peek[0]) != ex_header_stream_) {  // not the stream's kind
        if (telling) tell_side_track(out, abort);
        continue;
      }
      return true;
    }
    // Damage: zeros, garbage, a size past the end, the next file's header. Only a seekable
    // file can be searched; elsewhere the stream ends here, quietly.
    // A second file's header starts a recording of its own: no damage to start clean after.
    if (counting && !file_header_at(h + previous_tag_size_size) && !file_header_at(h))
      ++damage_count_;
    if (!file_->is_seekable()) return false;
    const std::uint64_t damaged_header_end = position_;
    // A record that does not name the size of the tag before it, and is none: that tag's size
    // may be what is damaged, and its next record lie inside what it claims.
    const bool from_last = previous_size_ != previous_size_unknown && previous_size_ != 0 &&
                           read_be32(h) != previous_size_ && last_data_at_ < tag_start;
    const reader_mark last = mark();
    std::uint64_t found;
    if (!search_after(tag_start, from_last, found, abort)) {
      if (telling) tell_damage(tag_start, h, plausible, false, 0, searched_bytes_);
      // Nothing: the stream ends here, the reader where the file's data was last delivered (the
      // search may have looked past a size the file claims but does not have).
      place(damaged_header_end, abort);
      return false;
    }
    if (found < tag_start) {
      if (telling) tell_bad_size(last, found);
      if (last.last_record_at == handed_out) bad_size_record_ = handed_out;
    } else if (telling) {
      tell_damage(tag_start, h, plausible, true, found, 0);
    }
    place(found, abort);
  }
}

bool tag_reader::next_record(flv_tag& out, abort_callback& abort) {
  return read_record(out, false, false, abort);
}

bool tag_reader::confirming() {
  return known_size_ != file_size_unknown && file_->is_seekable();
}

// The raw timestamps of up to `count` audio tags of the stream that follow, within
// lookahead_tags tags; the reader is put back where it was, its PreviousTagSize check too.
int tag_reader::following_raw(std::uint32_t* raw, int count, abort_callback& abort) {
  return and_back(
      [&] {
        int found = 0;
        flv_tag t;
        for (int tags = 0; found < count && tags < lookahead_tags && next_record(t, abort); ++tags)
          if (t.tag_type == tag_type_audio) raw[found++] = t.raw_timestamp;
        return found;
      },
      abort);
}

bool tag_reader::confirmed(clock_event e, std::uint32_t raw, std::uint32_t duration_us,
                           bool& stands_on, abort_callback& abort) {
  stands_on = false;
  // An Enhanced FLV stream's tracks share their times, tag after tag: there a timestamp that
  // stands still is no writer's that never set them, nor a new session.
  const bool standing = e == clock_event::standing && !ex_header_stream_;
  const bool run = standing && clock_.step == 0 && !clock_.in_run && clock_.last_duration_us != 0;
  // Once steps are seen, a frame standing on the last frame's time: two frames cannot start at
  // one time, so it is a new session's first (nginx-rtmp's record_append puts it there) when
  // the next audio tag steps on from it, the first of a session whose timestamps stand still
  // when the next stands on it too, and a damaged timestamp otherwise.
  const bool session = standing && clock_.step != 0 && !clock_.in_run &&
                       clock_.last_duration_us != 0 && duration_us != 0;
  const bool looked_for = e == clock_event::fall_back || e == clock_event::jump || run || session;
  if (!looked_for) return confirmed_without_looking(clock_, e, raw);
  if (!confirming()) return confirmed_without_looking(clock_, e, raw);
  std::uint32_t next[confirming_tags];
  const int n = following_raw(next, e == clock_event::standing ? 1 : confirming_tags, abort);
  if (session) {
    stands_on = n == 1 && next[0] == raw;
    return n == 1 && next[0] > raw && next[0] - raw <= clock_.step + clock_.step / 2;
  }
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
  const bool telling = static_cast<bool>(observer_);
  bad_size_record_ = no_record;
  if (!read_record(out, telling, true, abort)) return false;
  if (out.tag_type != tag_type_audio) return true;
  const stream_clock before = clock_;
  const clock_event e = clock_.event_of(out.raw_timestamp);
  const std::uint32_t own_us = duration_us(out);
  bool stands_on;
  const bool sure = confirmed(e, out.raw_timestamp, own_us, stands_on, abort);
  out.timestamp = clock_.advance(out.raw_timestamp, sure, stands_on);
  if (!sure && (e == clock_event::fall_back || e == clock_event::jump) && confirming())
    out.timestamp = clock_.held_on();
  // A new session: a fall back followed, or a frame standing on the last one's time taken as
  // one's first.
  if (sure && (e == clock_event::fall_back ||
               (e == clock_event::standing && before.step != 0 && !before.in_run && !stands_on))) {
    if (zero_known_)
      clock_.lay_grid(before, std::uint64_t{zero_ms_} * grid_ticks_per_ms);
    else
      turned_before_zero_ = true;
  }
  clock_.last_duration_us = own_us;
  clock_.last_duration_ticks = duration_ticks(out);
  out.grid_ms = clock_.grid.start_ms(zero_ms_);
  if (!settled_ && e != clock_event::first && e != clock_event::forward)
    timed_before_settling_ = true;
  // Where the time line starts a new session or jumps on, the observer hears it: a confirmed
  // fall back, and, once steps are seen, a frame confirmed standing on the last one's time.
  const bool session =
      e == clock_event::fall_back || (e == clock_event::standing && before.step != 0);
  if (telling && sure && (session || e == clock_event::jump))
    tell_turn(out, session, before.last_raw);
  last_audio_ = {out.record_at, before, !from_start_};
  index_.record(out.record_at, out.timestamp, before, from_start_, clock_.offset(), clock_.grid);
  return true;
}

void tag_reader::place_at(const resume_point& at, abort_callback& abort) {
  place(at.position, abort);
  clock_ = at.clock;
  from_start_ = !at.probed;
}

void tag_reader::rewind_to_first_tag(abort_callback& abort) {
  file_->rewind(abort);
  position_ = 0;
  next_tag_ = data_offset_;
  clock_ = {};
  from_start_ = true;
  previous_size_ = 0;
  carrying_ = false;
}

void tag_reader::restore(const reader_mark& mark, abort_callback& abort) {
  // Past the next record's start only with its header carried (or part of one at the end):
  // read again from there.
  const std::uint64_t at = std::min(mark.position, mark.next_tag);
  file_->seek(at, abort);
  carrying_ = false;
  position_ = at;
  next_tag_ = mark.next_tag;
  clock_ = mark.clock;
  // Read on from inside a tag or from the start of the next record, the tag before is the same.
  previous_size_ = mark.previous_size;
  last_record_at_ = mark.last_record_at;
  last_data_at_ = mark.last_data_at;
  bad_size_record_ = mark.bad_size_record;
  damage_count_ = mark.damage_count;
  from_start_ = mark.from_start;
}

}  // namespace ostrandel
