#include "demux/time_probes.h"

#include <algorithm>

#include "demux/audio_packet.h"

namespace ostrandel {
namespace {

// A probe reads in blocks of probe_read_block while it looks for a tag record, at most
// probe_search_bytes (past any tag a recorder writes), then follows at most probe_tags records.
constexpr std::uint32_t probe_block = probe_read_block;
constexpr std::uint64_t probe_search_bytes = map_size.probe_search;
constexpr int probe_tags = 32;
// How far below a position resume_before probes, nearest first.
constexpr std::uint64_t resume_probe_distances[] = {
    map_size.resume_reach, map_size.resume_reach << 2, map_size.resume_reach << 4,
    map_size.resume_reach << 6, map_size.resume_reach << 8};

// Five audio tags of the stream (of the played track) in a row whose timestamps step on by at most
// a second each. The clock before the fifth is then the one the walk from the start has, whatever
// came before them: of tags that fall back below the line, at most three in a row are held, so the
// fourth and fifth are on the line.
constexpr int window_tags = probe_window_tags;

std::uint32_t clamped(std::int64_t ms) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

bool window_at(flv_demuxer& d, std::uint64_t from, probe_window& w, abort_callback& abort,
               bool* records = nullptr) {
  tag_reader& r = d.reader;
  std::uint64_t found;
  if (records) *records = false;
  if (!r.search_record(from, probe_search_bytes, probe_block, found, abort)) return false;
  if (records) *records = true;
  r.place_at({found, {}}, abort);
  int n = 0;
  flv_tag t;
  for (int tags = 0; tags < probe_tags && r.next_record(t, abort); ++tags) {
    // Other Enhanced FLV tracks share the played one's times: their tags would break the row.
    if (t.tag_type != tag_type_audio || !holds_stream_packets(d, t, abort)) continue;
    if (n > 0) {
      const std::uint32_t before = w.raw[n - 1];
      if (t.raw_timestamp <= before || t.raw_timestamp - before > restart_fallback_ms) {
        if (t.raw_timestamp != before) w.turned = true;
        n = 0;
      }
    }
    w.raw[n] = t.raw_timestamp;
    w.at[n] = t.record_at;
    w.duration_us[n] = r.duration_us(t);
    w.duration_ticks[n] = r.duration_ticks(t);
    if (++n == window_tags) return true;
  }
  return false;
}

// Whether a window's tags lie inside what the map's walks went over: unless the walk met them,
// they are inside a tag it read whole, and only walking again tells.
bool walked_over(const probe_window& w, const time_map& map) {
  for (const std::uint64_t at : w.at)
    if (map.walked_over(at)) return true;
  return false;
}

map_anchor anchor_of(const probe_window& w, std::int64_t offset, std::uint32_t floor,
                     const stream_grid& grid) {
  constexpr int c = window_tags - 1, b = c - 1, a = b - 1;
  stream_clock before;
  before.started = true;
  before.last_raw = w.raw[b];
  before.line = clamped(w.raw[b] + offset);
  before.last_stream = std::max(before.line, floor);
  before.step = w.raw[b] - w.raw[a];
  before.last_duration_us = w.duration_us[b];
  before.last_duration_ticks = w.duration_ticks[b];
  before.grid = grid;
  return {{w.at[c], before, true}, std::max(clamped(w.raw[c] + offset), floor)};
}

// A window's anchor on the line the map has settled where it lies.
map_anchor anchor_in(const probe_window& w, const time_map& map) {
  return anchor_of(w, map.offset_at(w.position()), map.floor_at(w.position()),
                   map.grid_at(w.position()));
}

// The audio's own rate at a window, in milliseconds per byte, from its tags' durations: only
// where the window is audio alone, a tag the same size as the next within a padding byte or two
// (constant bitrate, nothing between), so that the bytes of a stretch count its frames.
bool audio_rate(const probe_window& w, double& ms_per_byte) {
  std::uint64_t least = UINT64_MAX, most = 0;
  double us = 0;
  for (int k = 0; k + 1 < window_tags; ++k) {
    const std::uint64_t step = w.at[k + 1] - w.at[k];
    least = std::min(least, step);
    most = std::max(most, step);
    if (w.duration_us[k] == 0) return false;
    us += w.duration_us[k];
  }
  if (most - least > 2) return false;
  ms_per_byte = us / 1000.0 / static_cast<double>(w.at[window_tags - 1] - w.at[0]);
  return true;
}

// A frame's time at a window: its own duration, or the step of its timestamps.
double frame_ms(const probe_window& w) {
  const std::uint32_t us = *std::max_element(w.duration_us, w.duration_us + window_tags);
  if (us != 0) return us / 1000.0;
  return (w.raw[window_tags - 1] - w.raw[0]) / double{window_tags - 1};
}

// Whether reading `next` bytes more keeps the reader within the map's read limit.
bool within_read_limit(const flv_demuxer& d, std::uint64_t next) {
  const std::uint64_t read = d.reader.bytes_read(), limit = d.map.read_limit;
  return read <= limit && limit - read >= next;
}

// How far a stretch's time may stray from what its bytes say: the stretches' own spread, at
// least half a percent, at most a tenth (past that the check cannot settle and walks), and never
// less than two frames and the timestamps' rounding.
constexpr double least_spread = 0.005, most_spread = 0.1;

// How far past the previous point the last probe starts before the end, doubled while it finds
// no audio there (however much video follows the last audio tag).
constexpr std::uint64_t last_probe_reach = map_size.last_probe_reach;

class map_builder {
 public:
  map_builder(flv_demuxer& d, abort_callback& abort) : d_(d), map_(d.map), abort_(abort) {}

  // The points: the start and probes evenly across the file, the last a little before the
  // end; then the rate of the stretches between them. False where the seek's read limit came
  // before the last probe: the points are not all taken.
  bool build() {
    const std::uint64_t size = d_.reader.known_size();
    const std::uint64_t first = d_.reader.data_offset();
    map_point start;
    start.start = true;
    start.raw = d_.stream.first_audio_ms;
    start.position = first;
    map_.points[0] = start;
    map_.point_count = 1;
    map_.settled = 1;
    map_.anchor_count = 0;
    const std::uint64_t span = size - first;
    const std::uint64_t build_start = d_.reader.bytes_read();
    // The probes left are weighed at what the one before them read.
    std::uint64_t last_probe = 0;
    for (int i = 1; i <= time_map_probes; ++i) {
      const std::uint64_t before = d_.reader.bytes_read();
      if (!within_read_limit(d_, last_probe * static_cast<std::uint64_t>(time_map_probes + 1 - i)))
        return false;
      const map_point& previous = map_.points[map_.point_count - 1];
      map_point p;
      bool found = false;
      if (i < time_map_probes) {
        const std::uint64_t from = first + span / time_map_probes * i;
        found = from > previous.position && probe(from, p);
      } else {
        // Back over video, not over what holds no tag at all (damage, zeros to the end).
        bool records = true;
        for (std::uint64_t reach = last_probe_reach; !found && records; reach *= 2) {
          const std::uint64_t from = size - std::min(span, reach);
          if (from <= previous.position) break;
          found = probe(from, p, &records) && p.position > previous.position;
          if (reach >= span) break;
        }
      }
      last_probe = d_.reader.bytes_read() - before;
      if (!found || p.position <= previous.position) continue;
      map_.points[map_.point_count++] = p;
    }
    measure_rate();
    map_.probe_read = (d_.reader.bytes_read() - build_start) / time_map_probes;
    return true;
  }

  // Settles the next stretch: taken as read when its check passes, else bisected and walked;
  // its end point becomes an anchor. A point the walk passes over gives way to the tag the walk
  // met after it (with every point up to that tag); where the walk ends before it, nothing
  // after the stretch's start is on the line, and the map ends there.
  void settle_next() {
    const map_point& a = map_.points[map_.settled - 1];
    const map_point& b = map_.points[map_.settled];
    walk_end e;
    if (!consistent(a, b)) e = refine(a, b, 0);
    if (e.how == reached::end) {
      map_.point_count = map_.settled;
      return;
    }
    if (e.how == reached::point) {
      keep(b, e.walked ? &e.at : nullptr, true);
      ++map_.settled;
      return;
    }
    int after = map_.settled;
    while (after < map_.point_count && map_.points[after].position <= e.at.position)
      ++after;
    for (int k = after; k < map_.point_count; ++k)
      map_.points[map_.settled + 1 + k - after] = map_.points[k];
    map_.point_count -= after - map_.settled - 1;
    map_.points[map_.settled] = walked_point(e);
    keep_walked(e, true);
    ++map_.settled;
  }

 private:
  bool probe(std::uint64_t from, map_point& p, bool* records = nullptr) {
    if (!window_at(d_, from, p.window, abort_, records) || walked_over(p.window, map_))
      return false;
    p.raw = p.window.last_raw();
    p.position = p.window.position();
    return true;
  }

  // The median of the stretches' own rates, and of how far they stray from it.
  void measure_rate() {
    double rates[time_map_probes], strays[time_map_probes];
    int n = 0;
    for (int k = 1; k < map_.point_count; ++k) {
      const map_point &a = map_.points[k - 1], &b = map_.points[k];
      if (b.raw <= a.raw) continue;
      rates[n++] = (b.raw - a.raw) / static_cast<double>(b.position - a.position);
    }
    map_.ms_per_byte = 0;
    map_.spread = most_spread;
    if (n < 3) return;
    std::sort(rates, rates + n);
    const double rate = rates[n / 2];
    for (int k = 0; k < n; ++k)
      strays[k] = std::abs(rates[k] - rate) / rate;
    std::sort(strays, strays + n);
    // Where half the stretches or more stray from the median by more than the most spread, the
    // median is one stretch's own, no measure of the others: the checks then walk.
    if (strays[n / 2] > most_spread) return;
    map_.ms_per_byte = rate;
    map_.spread = std::clamp(4 * strays[n / 2], least_spread, most_spread);
  }

  // Whether the stretch from `a` to `b` covers the time its bytes say: a restart in it shows as
  // fewer seconds, a gap as more. By the audio's own frames where both ends are constant-rate
  // audio alone; else by the stretches' rate. A stretch no rate can be measured for is not.
  bool consistent(const map_point& a, const map_point& b) const {
    // A turn the probe met lies in the stretch: a jump past it may hide a restart's fall back
    // from the rate, and whether either is one is the walk's to say.
    if (b.raw < a.raw || b.window.turned) return false;
    const double bytes = static_cast<double>(b.position - a.position);
    double rate = 0, spread = map_.spread, at_a = 0, at_b = 0;
    if (audio_rate(b.window, at_b) && (a.start || audio_rate(a.window, at_a))) {
      if (a.start || std::abs(at_a - at_b) <= least_spread * at_b) {
        rate = a.start ? at_b : (at_a + at_b) / 2;
        spread = least_spread;
      }
    }
    if (rate == 0) rate = map_.ms_per_byte;
    if (rate == 0) return false;
    const double expected = bytes * rate;
    const double tolerance = std::max(spread * expected, 2 * frame_ms(b.window) + 2);
    return std::abs(static_cast<double>(b.raw - a.raw) - expected) <= tolerance;
  }

  // How a walk towards a point ended: on the point's own tag; on a later tag, the point's probe
  // having stood on a record the walk passes over (inside a tag's data, damage it skips); or at
  // the end of the data before it. A stretch taken as read is not walked and counts as reaching
  // its point.
  enum class reached { point, past, end };
  struct walk_end {
    reached how = reached::point;
    bool walked = false;
    resume_point at;                // the clock before the tag it ended on
    std::uint32_t raw = 0, ms = 0;  // that tag's timestamp as written, and its stream time
  };

  // The tag a walk met past a point, as a point of its own: no window, so no audio rate.
  static map_point walked_point(const walk_end& e) {
    map_point p;
    p.raw = e.raw;
    p.position = e.at.position;
    p.window.raw[probe_window_tags - 1] = e.raw;
    p.window.at[probe_window_tags - 1] = e.at.position;
    return p;
  }

  void keep_walked(const walk_end& e, bool anchor) {
    d_.index.record_probe(e.at.position, e.ms, e.at.clock);
    if (anchor && map_.anchor_count < time_map_probes + 1)
      map_.anchors[map_.anchor_count++] = {e.at, e.ms};
  }

  // Takes `p` as an anchor: with the clock the walk had there when one went through it, else
  // with the one its window and the settled offset give.
  void keep(const map_point& p, const resume_point* walked, bool anchor) {
    map_anchor a = anchor_in(p.window, map_);
    if (walked) a = {*walked, a.time_ms};
    d_.index.record_probe(a.at.position, a.time_ms, a.at.clock);
    if (anchor && map_.anchor_count < time_map_probes + 1) map_.anchors[map_.anchor_count++] = a;
  }

  // The stretch from `a` (settled) to `b` did not check out: bisected by the same test down to
  // one walk span, each half that does not check out in turn, then walked. A stretch whose
  // middle has nothing to stand on is walked; a middle the walk passes over, from the tag the
  // walk met after it.
  walk_end refine(const map_point& a, const map_point& b, int depth) {
    if (b.position - a.position > map_.walk_span && depth < 64) {
      map_point m;
      if (probe(a.position + (b.position - a.position) / 2, m) && m.position > a.position &&
          m.position < b.position) {
        walk_end to_m;
        if (!consistent(a, m)) to_m = refine(a, m, depth + 1);
        if (to_m.how == reached::end) return to_m;
        if (to_m.how == reached::past) {
          if (to_m.at.position >= b.position) {
            if (to_m.at.position == b.position) to_m.how = reached::point;
            return to_m;
          }
          keep_walked(to_m, false);
          return walk(walked_point(to_m), b, &to_m.at);
        }
        keep(m, to_m.walked ? &to_m.at : nullptr, false);
        if (consistent(m, b)) return {};
        return refine(m, b, depth + 1);
      }
    }
    return walk(a, b);
  }

  // Walks from `a` (from `from`, the clock a walk had there, where given) towards `b`'s tag,
  // noting every tag where the line's offset changes.
  walk_end walk(const map_point& a, const map_point& b, const resume_point* from = nullptr) {
    tag_reader& r = d_.reader;
    const resume_point start = from ? *from : a.start ? resume_point{a.position, {}} : anchor_at(a);
    r.place_at(start, abort_);
    std::int64_t offset = map_.offset_at(a.position);
    std::uint32_t floor = map_.floor_at(a.position);
    stream_grid grid = map_.grid_at(a.position);
    flv_tag t;
    while (r.next(t, abort_)) {
      if (t.tag_type != tag_type_audio) continue;
      const stream_clock& c = r.clock();
      const std::uint32_t held = c.last_stream > c.line && !c.in_run ? c.last_stream : 0;
      if (c.offset() != offset || held != floor || !(c.grid == grid)) {
        offset = c.offset();
        floor = held;
        grid = c.grid;
        // What a correction noted beyond here, this walk finds again.
        while (map_.session_count > 1 && map_.sessions[map_.session_count - 1].from >= t.record_at)
          --map_.session_count;
        if (map_.session_count < map_.sessions.count)
          map_.sessions[map_.session_count++] = {t.record_at, offset, floor, grid};
      }
      if (t.record_at >= b.position) {
        map_.note_walk(start.position, t.record_at);
        return {t.record_at == b.position ? reached::point : reached::past, true, r.last_audio(),
                t.raw_timestamp, t.timestamp};
      }
    }
    map_.note_walk(start.position, UINT64_MAX);
    walk_end end;
    end.how = reached::end;
    return end;
  }

  // The clock at a settled point: its anchor's, when it has one.
  resume_point anchor_at(const map_point& a) const {
    for (int k = 0; k < map_.anchor_count; ++k)
      if (map_.anchors[k].at.position == a.position) return map_.anchors[k].at;
    std::uint32_t ms;
    const resume_point slot = d_.index.last_before(a.position, d_.reader.data_offset(), ms);
    if (slot.position == a.position) return slot;
    return anchor_in(a.window, map_).at;
  }

  flv_demuxer& d_;
  time_map& map_;
  abort_callback& abort_;
};

// Where the host's reads come short, the walk from the start may end at damage that a probe
// past it, reading less at a time, passes: every probe is then a walk, as in a file walked
// whole, and what probes gave (anchors, slots of the index) is let go.
void walk_where_reads_come_short(flv_demuxer& d) {
  time_map& map = d.map;
  if (map.walked || !map.usable || !d.reader.reads_came_short()) return;
  map.walked = true;
  map.anchor_count = 0;
  d.index.drop_probes_from(0);
}

}  // namespace

// A walk from the start met a probe's tag at another time than the map gave it: from there on
// the walk's offset holds, and what the map built on the old one (anchors, probes in the index,
// the settled points after it) is taken again.
void correct_time_map(flv_demuxer& d) {
  time_map& map = d.map;
  index_disagreement w;
  if (!d.index.take_disagreement(w) || !map.usable || map.walked) return;
  while (map.session_count > 1 && map.sessions[map.session_count - 1].from >= w.position)
    --map.session_count;
  if (map.session_count < map.sessions.count)
    map.sessions[map.session_count++] = {w.position, w.offset, 0, w.grid};
  int kept = 0;
  for (int k = 0; k < map.anchor_count; ++k)
    if (map.anchors[k].at.position < w.position) map.anchors[kept++] = map.anchors[k];
  map.anchor_count = kept;
  d.index.drop_probes_from(w.position);
  while (map.settled > 1 && map.points[map.settled - 1].position >= w.position)
    --map.settled;
}

bool ensure_time_map(flv_demuxer& d, abort_callback& abort) {
  time_map& map = d.map;
  if (map.built) {
    correct_time_map(d);
    walk_where_reads_come_short(d);
    return map.usable;
  }
  map.built = true;
  tag_reader& r = d.reader;
  if (!r.confirming()) return false;
  if (r.known_size() <= std::max(map.walk_whole_bytes, std::uint64_t{r.data_offset()})) {
    map.walked = map.usable = true;
    return true;
  }
  map.sessions.items.reset(
      static_cast<map_session*>(heap::allocate_zeroed(time_map_sessions, sizeof(map_session))));
  map.spans.items.reset(
      static_cast<map_span*>(heap::allocate_zeroed(time_map_walks, sizeof(map_span))));
  if (!map.sessions || !map.spans) return false;
  map.sessions.count = time_map_sessions;
  map.spans.count = time_map_walks;
  map.span_count = 0;
  map.sessions[0] = {0, 0};
  map.session_count = 1;
  if (!map_builder(d, abort).build()) {
    // Taken again, whole, by whoever asks next.
    map.built = false;
    map.point_count = 0;
    return false;
  }
  map.usable = true;
  walk_where_reads_come_short(d);
  return true;
}

void settle_time_map(flv_demuxer& d, std::uint64_t position, abort_callback& abort) {
  time_map& map = d.map;
  walk_where_reads_come_short(d);
  if (!map.usable || map.walked) return;
  map_builder builder(d, abort);
  while (map.settled < map.point_count && map.settled_through() < position &&
         within_read_limit(d, 1)) {
    builder.settle_next();
    walk_where_reads_come_short(d);
    if (map.walked) return;
  }
}

bool probe_anchor(flv_demuxer& d, std::uint64_t from, map_anchor& out, abort_callback& abort,
                  const resume_point& known) {
  tag_reader& r = d.reader;
  walk_where_reads_come_short(d);
  if (d.map.walked) {
    std::uint32_t ms;
    resume_point start = d.index.last_before(from, r.data_offset(), ms);
    if (known.position > start.position && known.position <= from) start = known;
    r.place_at(start, abort);
    flv_tag t;
    while (r.next(t, abort)) {
      if (t.tag_type != tag_type_audio || t.record_at < from) continue;
      if (!holds_stream_packets(d, t, abort)) continue;
      out = {r.last_audio(), t.timestamp};
      return true;
    }
    return false;
  }
  probe_window w;
  if (!window_at(d, from, w, abort)) return false;
  // The probe's own reads may have come short: it is then no anchor.
  walk_where_reads_come_short(d);
  if (d.map.walked) return false;
  // Nor is a window after a turn the probe met: where the map took the stretch as read, its
  // line there is the rate's, and only the walk tells what the turn did.
  if (w.turned) return false;
  // Past the last point nothing has been checked: no probe there is taken.
  if (w.position() > d.map.last_point()) return false;
  settle_time_map(d, w.position(), abort);
  // Settling may have found the walk to end before it: the map ends there. A seek's read limit
  // may have stopped it short of the probe: nothing is answered from a stretch not settled. Nor
  // from one a walk went over: the window's tags may lie inside a tag it read whole.
  if (d.map.walked || w.position() > d.map.last_point() || d.map.settled_through() < w.position() ||
      walked_over(w, d.map))
    return false;
  out = anchor_in(w, d.map);
  return true;
}

resume_point resume_before(flv_demuxer& d, std::uint64_t position, abort_callback& abort) {
  tag_reader& r = d.reader;
  settle_time_map(d, position, abort);
  std::uint32_t ms;
  resume_point best = d.index.last_before(position, r.data_offset(), ms);
  for (int k = 0; k < d.map.anchor_count; ++k) {
    const map_anchor& a = d.map.anchors[k];
    if (a.at.position <= position && a.at.position > best.position) best = a.at;
  }
  if (d.map.walked) return best;
  for (const std::uint64_t distance : resume_probe_distances) {
    if (position - best.position <= distance) break;
    probe_window w;
    const bool found = window_at(d, position - distance, w, abort);
    walk_where_reads_come_short(d);
    if (d.map.walked) return d.index.last_before(position, r.data_offset(), ms);
    if (!found || w.turned || w.position() > position || w.position() > d.map.last_point() ||
        walked_over(w, d.map))
      continue;
    const map_anchor a = anchor_in(w, d.map);
    d.index.record_probe(a.at.position, a.time_ms, a.at.clock);
    if (a.at.position > best.position) best = a.at;
    break;
  }
  return best;
}

bool probe_audio(flv_demuxer& d, std::uint64_t from, std::uint64_t& found, abort_callback& abort) {
  tag_reader& r = d.reader;
  std::uint64_t record;
  if (!r.search_record(from, probe_search_bytes, probe_block, record, abort)) return false;
  r.place_at({record, {}}, abort);
  flv_tag t;
  for (int tags = 0; tags < probe_tags && r.next_record(t, abort); ++tags) {
    if (t.tag_type != tag_type_audio) continue;
    found = t.record_at;
    return true;
  }
  return false;
}

}  // namespace ostrandel
