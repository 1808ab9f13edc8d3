#include "component/seek_start.h"

#include <vector>

#include "component/pre_roll.h"
#include "component/seek_trim.h"
#include "demux/audio_packet.h"
#include "demux/ex_audio.h"
#include "demux/heap.h"
#include "demux/seek.h"

namespace ostrandel {
namespace {

struct walked_tag {
  std::uint64_t record_at;
  std::uint32_t data_size;
  std::uint32_t timestamp;  // stream time
  stream_clock clock;       // as it stood before the tag, where a walk placed at it resumes
  // Where the payload the packet reader hands on lies (none: 0 bytes), found when a rule first
  // asks: a legacy tag's data behind its audio header, or the played track's coded frames in an
  // Enhanced FLV tag.
  bool resolved = false;
  std::uint64_t payload_at = 0;
  std::uint32_t payload_size = 0;
  std::uint32_t offset_ns = 0;  // ModEx's timestamp offset
};

// The last audio tags a walk met, up to the landing; the rules look back from the one taken as
// the target's. Without the memory for it, a seek starts at the landing.
class tag_ring final : public earlier_tags {
 public:
  // `stream`: the opening's, whose format is played even where it is not one that plays, and
  // whose track of an Enhanced FLV stream is the one played.
  tag_ring(tag_reader& reader, const stream_description& stream) noexcept
      : reader_(reader),
        stream_(stream.setup),
        ex_(stream.is_ex_header()),
        track_(stream.ex_track_id),
        items_(static_cast<walked_tag*>(heap::allocate(capacity * sizeof(walked_tag)))) {}
  explicit operator bool() const noexcept { return static_cast<bool>(items_); }

  void push(const walked_tag& t) noexcept {
    items_[(first_ + size_) % capacity] = t;
    if (size_ < capacity) {
      ++size_;
    } else {
      first_ = (first_ + 1) % capacity;
      overflowed_ = true;
    }
  }
  void clear() noexcept { first_ = size_ = target_ = 0, floor_ = 0, overflowed_ = false; }
  void drop_newest() noexcept {
    if (size_) --size_;
  }
  // Whether tags were dropped from its far end: the rules see as far back as it reaches.
  bool overflowed() const noexcept { return overflowed_; }
  std::uint32_t size() const noexcept { return size_; }
  // The tag the rules see as the target's: `back` tags before the newest.
  void take_as_target(std::uint32_t back) noexcept { target_ = back; }
  // The tags before the target's, whatever the rules see.
  std::uint32_t all_before() const noexcept { return size_ - 1 - target_; }
  // The rules see the `n` tags before the target's and no earlier ones.
  void keep_newest(std::uint32_t n) noexcept { floor_ = all_before() - n; }
  const walked_tag& tag(std::uint32_t k) const noexcept {
    return items_[(first_ + size_ - 1 - target_ - k) % capacity];
  }

  // The k-th tag's payload's stream time, an Enhanced FLV ModEx offset included.
  double time_ms(std::uint32_t k, abort_callback& abort) override {
    if (!ex_) return tag(k).timestamp;
    const walked_tag& t = resolved(k, abort);
    return t.timestamp + t.offset_ns / 1e6;
  }

  std::uint32_t count() const noexcept override { return size_ - 1 - target_ - floor_; }
  std::uint32_t payload_size(std::uint32_t k, abort_callback& abort) override {
    return resolved(k, abort).payload_size;
  }
  std::uint32_t read(std::uint32_t k, std::uint8_t* buffer, std::uint32_t size,
                     abort_callback& abort) override {
    const walked_tag& t = resolved(k, abort);
    if (size > t.payload_size) size = t.payload_size;
    return size ? reader_.read_at(t.payload_at, buffer, size, abort) : 0;
  }

 private:
  walked_tag& resolved(std::uint32_t k, abort_callback& abort) {
    walked_tag& t = items_[(first_ + size_ - 1 - target_ - k) % capacity];
    if (t.resolved) return t;
    const std::uint64_t data_at = t.record_at + tag_header_size;
    t.resolved = true;
    if (t.data_size == 0) return t;
    // Read as the packet reader reads it, its first bytes then the rest at once: where the
    // file gives it fewer bytes than asked, it passes the tag over.
    scratch_.resize(t.data_size);
    std::uint8_t* data = scratch_.data();
    const std::uint32_t first =
        t.data_size < duration_probe_bytes ? t.data_size : duration_probe_bytes;
    if (reader_.read_at(data_at, data, first, abort) != first ||
        !reader_.read_exact(data + first, t.data_size - first, abort))
      return t;
    if (!ex_) {
      const payload_span p = legacy_payload(data, t.data_size, stream_);
      t.payload_at = data_at + p.offset;
      t.payload_size = p.size;
      return t;
    }
    ex_audio_track track;
    if (find_ex_audio_track(data, t.data_size, track_, track) &&
        track.packet_type == ex_coded_frames) {
      t.payload_at = data_at + static_cast<std::uint64_t>(track.payload - scratch_.data());
      t.payload_size = track.size;
      t.offset_ns = track.timestamp_offset_ns;
    }
    return t;
  }

  static constexpr std::uint32_t capacity = kept_pre_roll_tags + 1;
  tag_reader& reader_;
  const codec_setup& stream_;
  const bool ex_;
  const std::uint8_t track_;
  heap_ptr<walked_tag> items_;
  std::uint32_t first_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t target_ = 0;
  std::uint32_t floor_ = 0;  // the earliest tags the rules do not see
  bool overflowed_ = false;
  std::vector<std::uint8_t> scratch_;
};

struct start_found {
  bool reached = false;  // the walk came to the landing
  bool target = false;   // a payload lies at or before the target: the ring's target tag
  std::uint32_t tags = 0;
  bool need_met = false;
  bool stretch_start = false;  // no payload of the setup's stretch comes before the start
  // No payload lies at or before the target, and the ring's target tag is the earliest that is
  // fed (the target lies before every payload it holds, as a ModEx offset may place them).
  bool before_all = false;
  // The data ended before the landing, read as playback reads it: the ring holds all playback
  // meets up to its end (a walk that reads tag headers only may have read past it).
  bool data_ended = false;
};

// Limits what the rules see to the tags after the last payload before the target's that is fed
// in a setup unlike the target's (the one in force): the whole decode made its decoder anew after
// it, so nothing before it is part of the target's state. Returns whether the ring holds one.
bool keep_after_other_setup(const flv_demuxer& d, tag_ring& ring, abort_callback& abort) {
  const setup_history& h = d.setups;
  const codec_setup& setup = h.in_force();
  const std::uint32_t all = ring.all_before();
  std::uint32_t k = 1;
  for (std::uint32_t j = h.in_force_index(); j-- > 0 && k <= all;) {
    // The ring's tags from the newest back: past those of the setups after the j-th.
    while (k <= all && ring.tag(k).record_at >= h.kept_at(j + 1))
      ++k;
    if (h.kept(j).same_as(setup)) continue;
    for (; k <= all && ring.tag(k).record_at >= h.kept_at(j); ++k) {
      if (!ring.fed(k, abort)) continue;
      ring.keep_newest(k - 1);
      return true;
    }
  }
  ring.keep_newest(all);
  return false;
}

// The tag kept last has a damaged size: playback never reads it, so it is no payload, and the
// setup its first bytes brought never takes force.
void drop_damaged(flv_demuxer& d, tag_ring& ring) {
  d.setups.forget(ring.tag(0).record_at);
  ring.drop_newest();
}

// Walks from `walk` up to the landing (the tags at or before the target), keeping the audio
// tags in `ring` and telling the setup history of them, then asks the rule of the codec in
// force at the target's tag, over the tags since the decoder was last made anew. The target's
// tag is one at or before `choice_ms`.
start_found walk_to_target(flv_demuxer& d, tag_ring& ring, const resume_point& walk,
                           std::uint64_t landing, double target_ms, double choice_ms,
                           abort_callback& abort) {
  tag_reader& reader = d.reader;
  reader.place_at(walk, abort);
  d.setups.resume_at(walk.position);
  ring.clear();
  start_found found;
  flv_tag tag;
  // Where the landing's tag turns out to have a damaged size, playback reads on inside what it
  // claimed: so does the walk, up to the target's time.
  bool landing_dropped = false;
  // The tag kept last, found by what follows it to have a damaged size: playback passes it
  // over. `forget`: its first bytes' setup too.
  const auto drop_newest = [&](bool forget) {
    if (ring.tag(0).record_at >= landing) landing_dropped = true, found.reached = false;
    if (forget)
      drop_damaged(d, ring);
    else
      ring.drop_newest();
  };
  // Damage counted by the read that ended the walk: no record after it, not the end of the data.
  std::uint32_t damage_before = reader.damage_count();
  // From the stream's first audio tag, the walk reads as reading from the first tag record does.
  std::uint64_t from = walk.clock.started ? walk.position : reader.data_offset();
  bool more = reader.next(tag, abort);
  for (;; damage_before = reader.damage_count(), from = reader.next_tag_at(),
          more = reader.next(tag, abort)) {
    if (ring.size() && reader.bad_size_record() == ring.tag(0).record_at) drop_newest(true);
    if (found.reached || !more) break;
    d.setups.pass(from, tag.record_at, tag.record_at + tag_header_size + tag.data_size);
    if (tag.tag_type != tag_type_audio) continue;
    const bool past = tag.record_at > landing && !landing_dropped;
    found.reached = tag.record_at >= landing;
    if (past || (found.reached && tag.timestamp > target_ms)) break;
    ring.push({tag.record_at, tag.data_size, tag.timestamp, reader.last_audio().clock});
    // A tag read whole here (a setup's, Speex's) shows a damaged size at once, and the reader
    // reads on from inside it: playback passes it over too.
    const std::uint32_t damage = reader.damage_count();
    pass_audio_tag(d, tag, abort);
    if (reader.damage_count() != damage) drop_newest(false);
    // Reached: the next call confirms the landing's tag by what follows it, and ends the walk.
  }
  // Read on past a landing passed over to the end of the data: no tag at or before the target
  // lies beyond what the ring holds.
  if (landing_dropped && !more) found.reached = true;
  // A short read ends the data for every read of the packet reader: where one came while the walk
  // read a tag as playback does (whole, with the next header), playback ends there too, and
  // never meets the landing beyond it.
  if (!found.reached && !more && reader.damage_count() == damage_before)
    found.reached = found.data_ended = true;
  if (!found.reached) return found;
  // The landing's tag, kept last: that its size is damaged shows only at the record after it,
  // which playback reads with its data, and then passes it over.
  if (ring.size() && ring.tag(0).record_at >= landing) {
    reader.next_record(tag, abort);
    if (reader.bad_size_record() == ring.tag(0).record_at) drop_damaged(d, ring);
  }
  // The target's tag: the last at or before the target whose payload reaches the decoder, as
  // the setup in force at it has it (what an instance read before does not change the choice).
  std::uint32_t chosen = 0;
  for (std::uint32_t back = 0; back < ring.size() && !found.target; ++back) {
    ring.take_as_target(back);
    d.setups.resume_at(ring.tag(0).record_at);
    found.target = ring.fed(0, abort) && ring.time_ms(0, abort) <= choice_ms;
    chosen = back;
  }
  if (found.target) {
    // Of the payloads that share its time in one setup, the first: the whole decode plays them
    // one after another from there.
    const double at = ring.time_ms(0, abort);
    const std::uint32_t setup = d.setups.in_force_index();
    for (std::uint32_t back = chosen + 1; back < ring.size(); ++back) {
      ring.take_as_target(back);
      d.setups.resume_at(ring.tag(0).record_at);
      if (d.setups.in_force_index() != setup) break;
      if (!ring.fed(0, abort)) continue;
      if (ring.time_ms(0, abort) != at) break;
      chosen = back;
    }
    ring.take_as_target(chosen);
    d.setups.resume_at(ring.tag(0).record_at);
  }
  if (!found.target) {
    for (std::uint32_t back = ring.size(); back-- > 0 && !found.before_all;) {
      ring.take_as_target(back);
      d.setups.resume_at(ring.tag(0).record_at);
      found.before_all = ring.fed(0, abort);
    }
    return found;
  }
  const bool after_other = keep_after_other_setup(d, ring, abort);
  const pre_roll p = pre_roll_tags(d.setups.in_force(), ring, abort);
  // From the stream's first tag, nothing cut from the ring's far end: nothing came before.
  const bool from_the_first = !walk.clock.started && !ring.overflowed();
  found.tags = p.tags;
  found.need_met = p.met || after_other;
  found.stretch_start = after_other || from_the_first;
  for (std::uint32_t k = p.tags + 1; k <= ring.count() && found.stretch_start; ++k)
    found.stretch_start = !ring.fed(k, abort);
  return found;
}

std::uint32_t whole_ms_before(double ms, std::uint32_t reach) {
  const std::uint32_t whole = ms >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(ms);
  return whole > reach ? whole - reach : 0;
}

}  // namespace

double seek_target_ms(double seconds, const stream_description& stream) {
  // As the landing counts it (demux/seek.cpp), without cutting it to whole milliseconds.
  double ms = seconds * 1000.0;
  if (!(ms >= 0.0)) ms = 0.0;
  return ms + stream.time_zero_ms;
}

seek_start start_seek(flv_demuxer& d, double seconds, abort_callback& abort) {
  seek_demuxer(d, seconds, abort);
  tag_reader& reader = d.reader;
  const resume_point landing{reader.position(), reader.clock()};
  seek_start s;
  s.from = s.landing = s.target_tag = landing.position;
  s.target_ms = seek_target_ms(seconds, d.stream);
  const sample_line line = sample_line_of(d.stream);
  // On the grid a payload's samples may start up to grid_reach_ms (and the tags' earliness)
  // after its tag's time: the target's tag is one whose samples start at or before the target
  // whatever its rounding.
  const double choice_ms = line.on_grid ? s.target_ms - grid_reach_ms - line.early_ms : s.target_ms;
  const std::uint32_t grid_reach =
      line.on_grid ? static_cast<std::uint32_t>(grid_reach_ms) + line.early_ms : 0;
  // Nothing is decoded of a stream that is not played; and no audio tag before the landing,
  // nothing to go back from: decoding starts as the stream does.
  s.stretch_start = !landing.clock.started;
  if (replays_from_start(d.stream.setup, landing.position, reader.data_offset())) {
    reader.rewind_to_first_tag(abort);
    s.from = s.target_tag = reader.data_offset();
    s.stretch_start = s.replay = true;
    return s;
  }
  if (!d.stream.setup.played || !landing.clock.started) return s;

  // Walked from far enough back in stream time for the codec; if the tags from there do not
  // meet its need (tags that hold no payload in between, timestamps that stand still), once
  // more from the stream's first tag.
  meet_session_setup(d, landing.position, abort);
  d.setups.resume_at(landing.position);
  const codec_setup& at_landing = d.setups.in_force();
  const std::uint32_t from_ms =
      whole_ms_before(s.target_ms, pre_roll_reach_ms(at_landing) + grid_reach);
  resume_point walk = d.index.last_at_or_before(from_ms, reader.data_offset());
  if (walk.position > landing.position) walk = landing;
  tag_ring ring(reader, d.stream);
  // Where a walk that met a change it could not place started: walked from again, as before,
  // where the walk from the first tag cannot reach the landing.
  resume_point slot = walk;
  bool placing = true, placed_again = false;
  while (ring) {
    const std::uint32_t placed_where_met = d.setups.placed_where_met();
    const start_found found =
        walk_to_target(d, ring, walk, landing.position, s.target_ms, choice_ms, abort);
    const bool from_the_first = !walk.clock.started;
    // A walk from past what the setup history knows met a setup change that tags after it take:
    // it may have taken force at any tag before, so the tags the rules see may be of another
    // setup than the whole decode plays them in. The walk from the stream's first tag finds
    // where, unless damage it cannot cross stops it.
    if (placing && d.setups.placed_where_met() != placed_where_met && !from_the_first &&
        found.reached) {
      d.setups.forget_beyond_known();
      slot = walk;
      walk = {reader.data_offset(), {}};
      placed_again = true;
      continue;
    }
    if (placed_again && !found.reached) {
      placing = placed_again = false;
      walk = slot;
      continue;
    }
    if (found.need_met || from_the_first || ring.overflowed() || !found.reached) {
      // Damage the walk could not cross lies between it and the landing: from the landing then.
      if (!found.reached) break;
      if (!found.target && found.data_ended && !found.before_all) {
        // Nothing the walk met is fed before the data ends: from its last tag (or its start),
        // where reading as playback does meets that end again and feeds nothing.
        const resume_point end =
            ring.size() ? resume_point{ring.tag(0).record_at, ring.tag(0).clock} : walk;
        s.stretch_start = true;
        s.from = s.target_tag = end.position;
        reader.place_at(end, abort);
        return s;
      }
      if (!found.target) {
        // No payload comes before the target: from the stream's first one, if the walk from
        // the first tag kept it (or from the landing, where none came before it), else from the
        // landing.
        if (!from_the_first || ring.overflowed()) break;
        s.stretch_start = true;
        if (!found.before_all) break;
        s.from = s.target_tag = ring.tag(0).record_at;
        reader.place_at({s.from, ring.tag(0).clock}, abort);
        return s;
      }
      s.target_tag = ring.tag(0).record_at;
      s.stretch_start = found.stretch_start;
      const walked_tag& first = ring.tag(found.tags);
      s.from = first.record_at;
      reader.place_at({first.record_at, first.clock}, abort);
      return s;
    }
    d.setups.forget_beyond_known();
    walk = {reader.data_offset(), {}};
  }
  reader.place_at(landing, abort);
  return s;
}

}  // namespace ostrandel
