#pragma once

#include <cstdint>

#include "demux/flv_format.h"
#include "demux/seek_index.h"
#include "demux/stream_observer.h"
#include "demux/stream_time.h"
#include "host/file.h"

namespace ostrandel {

// How far past a damaged tag record the search for the next good one looks: as far as one tag
// can reach (a header's DataSize is 24 bits), so a corrupted size is covered whole.
inline constexpr std::uint64_t resync_search_bytes = std::uint64_t{16} << 20;
// The check's steps past that bound: a sparse file's hole is read a whole MiB at a time.
inline constexpr std::uint32_t look_on_block = 1u << 20;

// The largest audio tag data the reader hands on once the stream is settled. Writers put one
// frame, or a fraction of a second, in a tag; a tag past this is damage or a trap, and one
// payload decodes into bounded memory.
inline constexpr std::uint32_t max_audio_tag_bytes = 1u << 20;

// One tag as the reader hands it out.
struct flv_tag {
  std::uint64_t record_at = 0;  // where its record (the PreviousTagSize field) starts
  std::uint8_t tag_type = 0;
  std::uint32_t data_size = 0;
  std::uint32_t timestamp = 0;      // for audio tags the stream time, otherwise as written
  std::uint32_t raw_timestamp = 0;  // as written
  // For audio tags: where the frame grid of the tag's stretch starts, in stream time
  // (stream_clock::grid_ms).
  double grid_ms = 0;
  // Once the stream is settled the reader reads an audio tag's first data bytes (its header
  // byte, and what its duration is read from), to tell the stream's tags from others; the data
  // read then goes on after them.
  std::uint8_t peeked = 0;
  std::uint8_t peek[duration_probe_bytes] = {};
};

// Where the reader stands, to come back to after reading elsewhere.
struct reader_mark {
  std::uint64_t position;
  std::uint64_t next_tag;
  stream_clock clock;
  // What the next record is checked against: the tag before it.
  std::uint32_t previous_size;
  std::uint64_t last_record_at;
  std::uint64_t last_data_at;
  std::uint64_t bad_size_record;
  std::uint32_t damage_count;
  bool from_start;
};

// How many tags (of any type) the reader looks ahead past a fall back or jump for the audio tags
// that confirm it.
inline constexpr int lookahead_tags = 64;

// Owns reading the file: its handle, the offset of the next byte it delivers, where the next
// tag record begins, the audio tags' stream clock and the size the file is known to have.
// Nothing else moves the file. Audio tags it meets are recorded in the seek index it is given.
class tag_reader {
 public:
  explicit tag_reader(seek_index& index) noexcept : index_(index) {}
  tag_reader(const tag_reader&) = delete;
  tag_reader& operator=(const tag_reader&) = delete;

  // The file was just opened or rewound: reading starts at offset 0.
  void attach(file* f);
  bool attached() const noexcept { return static_cast<bool>(file_); }
  file& source() const noexcept { return *file_; }

  // Asks the file's size and keeps it, for telling implausible tag headers (data past the end).
  std::uint64_t learn_size(abort_callback& abort);
  // After the file header: the first tag record lies at `data_offset`.
  void set_first_tag(std::uint32_t data_offset);
  // From now on audio tags of the other kind than a stream of `timing.sound_format` (ExHeader
  // side tracks beside a legacy track, legacy tags beside an ExHeader stream) are passed over
  // like video, and the stream's tags' own durations are known. Legacy tags of other formats
  // are the stream's: its format may change.
  void settle(const frame_timing& timing);
  // An audio tag read before settle held its time or stood still, where its own duration,
  // unknown then, moves the line on: the clock and the index slots of those reads are not the
  // line the walks after it see.
  bool timed_before_settling() const noexcept { return timed_before_settling_; }
  // Time zero's stream time, where the first stretch's frame grid starts: a new session's grid
  // is laid from it. Until it is given, no session lays a grid of its own, and one that would
  // have is noted (turned_before_time_zero): the clocks of those reads are not the walks'.
  void set_time_zero(std::uint32_t zero_ms) noexcept {
    zero_known_ = true;
    zero_ms_ = zero_ms;
  }
  bool turned_before_time_zero() const noexcept { return turned_before_zero_; }

  // Who hears what the reader passes over (damage, restarts, lying PreviousTagSize fields, side
  // tracks); nobody by default.
  void set_observer(const stream_observer& observer) noexcept { observer_ = observer; }
  // Where the bounded search after damage finds nothing, search on through the rest of a file
  // of known size, in steps of look_on_block bytes: for the check, which says what playback
  // would pass over, and finds what lies after a long hole. Playback never does.
  void look_on_past_damage() noexcept { look_on_ = true; }
  const stream_observer& observer() const noexcept { return observer_; }

  // One read of `count` bytes of the current tag's data; the position grows by what came. True
  // only when all of them came.
  bool read_exact(void* buffer, std::uint32_t count, abort_callback& abort);
  // Reads the last `count` bytes of the current tag's data, and, on a seekable file, the next
  // record's header in the same read (`buffer` has room for count + tag_header_size), which
  // next() then takes from there. True when the data came and what follows confirms the tag's
  // size as next() would. A tag whose next record the search finds inside its data has a
  // damaged size: false, and the reader reads on from that record.
  bool read_rest(std::uint8_t* buffer, std::uint32_t count, abort_callback& abort);
  // The record of the tag next() handed out last, where read_rest or the call to next() that
  // followed found its size damaged (and read on from inside its data), or no_record. For walks
  // that keep tags.
  std::uint64_t bad_size_record() const noexcept { return bad_size_record_; }
  static constexpr std::uint64_t no_record = UINT64_MAX;
  // How often next() and read_rest have read on past damage (bytes that are no record, a tag's
  // damaged size, a tag cut short by what follows): decoding starts clean after each.
  std::uint32_t damage_count() const noexcept { return damage_count_; }

  // Moves to the next tag record and reads its header. An audio tag's timestamp comes out as
  // stream time, and the tag is recorded in the seek index. A header that cannot be a tag's is
  // damage: on a seekable file the reader searches on for the next good record, at most
  // resync_search_bytes. False at the end of the data, or when the search finds nothing.
  // On a seekable file of known size, a timestamp that falls back or jumps is checked against
  // the following audio tags (headers only) before the time line follows it.
  bool next(flv_tag& out, abort_callback& abort);
  // As next(), but the timestamp stays as written, nothing is recorded and the observer hears
  // nothing: for probes.
  bool next_record(flv_tag& out, abort_callback& abort);
  // The last audio tag next() handed out, with the clock as it stood before it.
  const resume_point& last_audio() const noexcept { return last_audio_; }
  // An audio tag's own duration, from the bytes the reader peeked (0 before the stream settled
  // and where the format does not say).
  double duration_ms(const flv_tag& tag) const noexcept;
  std::uint32_t duration_us(const flv_tag& tag) const noexcept;
  std::uint64_t duration_ticks(const flv_tag& tag) const noexcept;  // grid_ticks_per_ms

  // Reads on from `at`, the start of a tag record, with its clock as the stream time so far.
  // When the seek raises, the reader is left as it was.
  void place_at(const resume_point& at, abort_callback& abort);
  // Rewinds the file and reads on from the first tag record.
  void rewind_to_first_tag(abort_callback& abort);

  // The first offset at or after `from`, looking at most `limit` bytes in reads of `block` bytes,
  // where a tag record starts by record_at. The position is kept true at every read.
  bool search_record(std::uint64_t from, std::uint64_t limit, std::uint32_t block,
                     std::uint64_t& found, abort_callback& abort);

  // Seeks to `offset` and reads up to `count` bytes there, for searches that look around the
  // file; the reader then stands after what came. Returns the count read.
  std::uint32_t read_at(std::uint64_t offset, void* buffer, std::uint32_t count,
                        abort_callback& abort);

  // The one rule for "a tag record starts here", used by every search: `h`, the 11 bytes of a
  // tag header proper at `header_at`, is plausible with StreamID 0, its data lies inside the
  // file, and what follows confirms it: the file ends within the next record's header, the next
  // PreviousTagSize names this tag, or the next header is plausible too. The bytes that follow
  // are taken from `near` (`near_count` bytes from `near_at`) where it holds them.
  bool record_at(std::uint64_t header_at, const std::uint8_t* h, const std::uint8_t* near,
                 std::uint64_t near_at, std::uint32_t near_count, abort_callback& abort);

  // Whether the reader looks ahead and probes may be taken: a seekable file of known size.
  bool confirming();

  reader_mark mark() const noexcept {
    return {position_,     next_tag_,        clock_,        previous_size_, last_record_at_,
            last_data_at_, bad_size_record_, damage_count_, from_start_};
  }
  void restore(const reader_mark& mark, abort_callback& abort);

  // Runs `look`, which may read anywhere, and puts the reader back where it stood, also when
  // `look` raises (should that fail too, the reader stands where the file is).
  template <class Look>
  auto and_back(Look&& look, abort_callback& abort) {
    const reader_mark here = mark();
    decltype(look()) result{};
    try {
      result = look();
    } catch (...) {
      try {
        restore(here, abort);
      } catch (...) {
      }
      throw;
    }
    restore(here, abort);
    return result;
  }
  // As and_back, but nobody hears what `look` passes over: for looking ahead of where reading
  // goes on.
  template <class Look>
  auto quietly_and_back(Look&& look, abort_callback& abort) {
    struct put_back {
      tag_reader& r;
      stream_observer heard;
      ~put_back() { r.observer_ = heard; }
    } back{*this, observer_};
    observer_ = {};
    return and_back(look, abort);
  }

  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t next_tag_at() const noexcept { return next_tag_; }
  std::uint32_t data_offset() const noexcept { return data_offset_; }
  std::uint64_t known_size() const noexcept { return known_size_; }
  const stream_clock& clock() const noexcept { return clock_; }
  // A read came short before the end of a file of known size: where this host's data ends
  // (where a search after damage stops) depends on how much a read asks, so only the walk
  // itself tells.
  bool reads_came_short() const noexcept { return read_short_; }
  // What the file's reads have delivered so far, for weighing what a seek spends.
  std::uint64_t bytes_read() const noexcept { return bytes_read_; }

 private:
  void note_short(std::uint32_t got, std::uint32_t count) noexcept {
    if (got < count && known_size_ != file_size_unknown && position_ < known_size_)
      read_short_ = true;
  }
  void place(std::uint64_t offset, abort_callback& abort);
  bool fits_in_file(std::uint64_t data_at, std::uint32_t size, abort_callback& abort);
  bool read_record(flv_tag& out, bool telling, bool counting, abort_callback& abort);
  // Whether the record whose first bytes (`got` of them) are `h` and which follows the last tag
  // handed out confirms that tag: it is one read_record takes, or it names the tag's size.
  bool confirms_last(const std::uint8_t* h, std::uint32_t got, abort_callback& abort);
  // The search past a tag's damaged size or past damage at `tag_start`: from the byte after the
  // last tag's header where the record at `tag_start` does not name its size, else from the
  // byte after `tag_start`; reaching as far past `tag_start` as resync_search_bytes. Done once
  // for both callers that may ask.
  bool search_after(std::uint64_t tag_start, bool from_last, std::uint64_t& found,
                    abort_callback& abort);
  // The tag before `last`'s position had a damaged size: its next record is at `found`.
  void tell_bad_size(const reader_mark& last, std::uint64_t found) const;
  // The bounded search from `from` for a record after damage at `tag_start` (looking on for
  // the check).
  bool search_from(std::uint64_t from, std::uint64_t tag_start, std::uint64_t& found,
                   abort_callback& abort);
  // Whether the last tag's data ends before the record at `record`: its PreviousTagSize
  // names the last tag's size were its data to end there, or a joined file's header comes
  // right before it.
  bool ends_last_tag(std::uint64_t record, abort_callback& abort);
  bool confirmed(clock_event e, std::uint32_t raw, std::uint32_t duration_us, bool& stands_on,
                 abort_callback& abort);
  int following_raw(std::uint32_t* raw, int count, abort_callback& abort);
  // What the observer hears of a PreviousTagSize field, of a record that ends the data, of
  // damage, of side tracks and of the time line's turns.
  void tell_previous_size(std::uint64_t at, std::uint32_t field) const;
  void tell_end(std::uint64_t at, const std::uint8_t* h, std::uint32_t got) const;
  // `searched`: how far the search looked without finding a record.
  void tell_damage(std::uint64_t at, const std::uint8_t* h, bool plausible, bool found,
                   std::uint64_t found_at, std::uint64_t searched) const;
  void tell_side_track(const flv_tag& tag, abort_callback& abort);
  void tell_turn(const flv_tag& tag, bool restart, std::uint32_t raw_before) const;

  seek_index& index_;
  service_ptr<file> file_;
  // Offset of the next byte the file delivers; moved by exactly what each read or skip returns.
  std::uint64_t position_ = 0;
  // Where the next tag record (its PreviousTagSize field) begins.
  std::uint64_t next_tag_ = 0;
  std::uint32_t data_offset_ = 0;
  stream_clock clock_;
  // Asked again when a tag seems to run past it, since a file being recorded grows.
  std::uint64_t known_size_ = file_size_unknown;
  bool read_short_ = false;
  std::uint64_t bytes_read_ = 0;
  bool settled_ = false;
  bool timed_before_settling_ = false;
  bool zero_known_ = false;
  bool turned_before_zero_ = false;
  std::uint32_t zero_ms_ = 0;
  frame_timing timing_;
  bool ex_header_stream_ = false;
  resume_point last_audio_;
  // The clock is the walk from the start's: the reader came from the first tag, or from a place
  // a walk recorded, never from a probe's.
  bool from_start_ = true;
  stream_observer observer_;
  // What the next PreviousTagSize field should say, when the reader came to it from the tag
  // before (or from the file header); unknown after a move.
  std::uint32_t previous_size_ = previous_size_unknown;
  static constexpr std::uint32_t previous_size_unknown = UINT32_MAX;
  // The last tag handed out: its record and where its data starts; valid with previous_size_.
  std::uint64_t last_record_at_ = 0;
  std::uint64_t last_data_at_ = 0;
  std::uint64_t bad_size_record_ = no_record;
  std::uint32_t damage_count_ = 0;
  // The next record's first bytes, read by read_rest with the data before them.
  std::uint8_t carried_[tag_header_size] = {};
  std::uint32_t carried_count_ = 0;
  bool carrying_ = false;
  // The last search_after: from where, to what.
  bool searched_ = false;
  std::uint64_t searched_from_ = 0;
  std::uint64_t searched_tag_start_ = 0;
  bool search_hit_ = false;
  std::uint64_t search_found_ = 0;
  std::uint64_t searched_bytes_ = 0;
  bool look_on_ = false;
};

}  // namespace ostrandel
