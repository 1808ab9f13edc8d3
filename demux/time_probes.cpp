#include "demux/time_probes.h"

#include <algorithm>

#include "demux/audio_packet.h"

namespace ostrandel {
namespace {

// A probe reads in blocks this small while it looks for a tag record, at most probe_search_bytes
// (past any tag a recorder writes), then follows at most probe_tags records.
constexpr std::uint32_t probe_block = 2048;
constexpr std::uint64_t probe_search_bytes = std::uint64_t{1} << 20;
constexpr int probe_tags = 32;
constexpr int window_tags = 5;
// How far below a position resume_before probes, nearest first.
constexpr std::uint64_t resume_probe_distances[] = {
    std::uint64_t{64} << 10, std::uint64_t{256} << 10, std::uint64_t{1} << 20,
    std::uint64_t{4} << 20, std::uint64_t{16} << 20};

// Five audio tags of the stream (of the played track) in a row whose timestamps step on by at most
// a second each. The clock before the fifth is then the one the walk from the start has, whatever
// came before them: of tags that fall back below the line, at most two in a row are held, so the
// third and fourth are on the line.
struct probe_window {
  std::uint32_t raw[window_tags];
  std::uint64_t at[window_tags];
  std::uint32_t duration_us[window_tags];

  std::uint64_t position() const { return at[window_tags - 1]; }
  std::uint32_t last_raw() const { return raw[window_tags - 1]; }
};

std::uint32_t clamped(std::int64_t ms) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

bool window_at(flv_demuxer& d, std::uint64_t from, probe_window& w, abort_callback& abort) {
  tag_reader& r = d.reader;
  std::uint64_t found;
  if (!r.search_record(from, probe_search_bytes, probe_block, found, abort)) return false;
  r.place_at({found, {}}, abort);
  int n = 0;
  flv_tag t;
  for (int tags = 0; tags < probe_tags && r.next_record(t, abort); ++tags) {
    // Other Enhanced FLV tracks share the played one's times: their tags would break the row.
    if (t.tag_type != tag_type_audio || !holds_stream_packets(d, t, abort)) continue;
    if (n > 0) {
      const std::uint32_t before = w.raw[n - 1];
      if (t.raw_timestamp <= before || t.raw_timestamp - before > restart_fallback_ms) n = 0;
    }
    w.raw[n] = t.raw_timestamp;
    w.at[n] = t.record_at;
    w.duration_us[n] = r.duration_us(t);
    if (++n == window_tags) return true;
  }
  return false;
}

map_anchor anchor_of(const probe_window& w, std::int64_t offset) {
  constexpr int c = window_tags - 1, b = c - 1, a = b - 1;
  stream_clock before;
  before.started = true;
  before.last_raw = w.raw[b];
  before.line = before.last_stream = clamped(w.raw[b] + offset);
  before.step = w.raw[b] - w.raw[a];
  before.last_duration_us = w.duration_us[b];
  return {{w.at[c], before}, clamped(w.raw[c] + offset)};
}

// A point of the map: the start of the data, or a probe's window.
struct map_point {
  bool start = false;
  std::uint32_t raw = 0;
  std::uint64_t position = 0;
  probe_window window;
};

class map_builder {
 public:
  map_builder(flv_demuxer& d, abort_callback& abort) : d_(d), map_(d.map), abort_(abort) {}

  void build() {
    const std::uint64_t size = d_.reader.known_size();
    const std::uint64_t first = d_.reader.data_offset();
    map_point previous;
    previous.start = true;
    previous.raw = d_.stream.first_audio_ms;
    previous.position = first;
    const std::uint64_t span = size - first;
    for (int i = 1; i <= time_map_probes; ++i) {
      map_point p;
      // The last probe lies a little before the end, where the length is taken.
      const std::uint64_t from =
          i < time_map_probes ? first + span / time_map_probes * i
                              : std::max(previous.position + 1, size - std::min(span, resume_span));
      if (from <= previous.position || !probe(from, p)) continue;
      if (p.position <= previous.position) continue;
      add(previous, p);
      previous = p;
    }
  }

 private:
  static constexpr std::uint64_t resume_span = std::uint64_t{64} << 10;

  bool probe(std::uint64_t from, map_point& p) {
    if (!window_at(d_, from, p.window, abort_)) return false;
    p.raw = p.window.last_raw();
    p.position = p.window.position();
    return true;
  }

  // Takes `p`, the next point after `previous`, into the map.
  void add(const map_point& previous, const map_point& p) {
    if (p.raw < previous.raw) refine(previous, p, 0);
    keep(p);
  }

  void keep(const map_point& p) {
    const map_anchor a = anchor_of(p.window, map_.offset_at(p.position));
    d_.index.record_probe(a.at.position, a.time_ms, a.at.clock);
    if (map_.anchor_count < time_map_probes + 1) map_.anchors[map_.anchor_count++] = a;
  }

  // Somewhere between `a` and `b` the timestamps fall back: bisected down to one walk span,
  // then walked.
  void refine(const map_point& a, const map_point& b, int depth) {
    if (b.position - a.position > map_.walk_span && depth < 64) {
      map_point m;
      if (probe(a.position + (b.position - a.position) / 2, m) && m.position > a.position &&
          m.position < b.position) {
        if (m.raw < a.raw) refine(a, m, depth + 1);
        const map_anchor anchor = anchor_of(m.window, map_.offset_at(m.position));
        d_.index.record_probe(anchor.at.position, anchor.time_ms, anchor.at.clock);
        if (b.raw < m.raw) refine(m, b, depth + 1);
        return;
      }
    }
    walk(a, b);
  }

  // Walks from `a` through `b`'s tag, noting every tag where the line's offset changes.
  void walk(const map_point& a, const map_point& b) {
    tag_reader& r = d_.reader;
    if (a.start)
      r.place_at({a.position, {}}, abort_);
    else
      r.place_at(anchor_of(a.window, map_.offset_at(a.position)).at, abort_);
    std::int64_t offset = map_.offset_at(a.position);
    flv_tag t;
    while (r.next(t, abort_)) {
      if (t.tag_type != tag_type_audio) continue;
      if (r.clock().offset() != offset) {
        offset = r.clock().offset();
        if (map_.session_count < map_.sessions.count)
          map_.sessions[map_.session_count++] = {t.record_at, offset};
      }
      if (t.record_at >= b.position) break;
    }
  }

  flv_demuxer& d_;
  time_map& map_;
  abort_callback& abort_;
};

}  // namespace

bool ensure_time_map(flv_demuxer& d, abort_callback& abort) {
  time_map& map = d.map;
  if (map.built) return map.usable;
  map.built = true;
  tag_reader& r = d.reader;
  if (!r.confirming()) return false;
  if (r.known_size() <= std::max(time_map_walk_bytes, std::uint64_t{r.data_offset()})) {
    map.walked = map.usable = true;
    return true;
  }
  map.sessions.items.reset(
      static_cast<map_session*>(heap::allocate_zeroed(time_map_sessions, sizeof(map_session))));
  if (!map.sessions) return false;
  map.sessions.count = time_map_sessions;
  map.sessions[0] = {0, 0};
  map.session_count = 1;
  map_builder(d, abort).build();
  map.usable = true;
  return true;
}

bool probe_anchor(flv_demuxer& d, std::uint64_t from, map_anchor& out, abort_callback& abort) {
  tag_reader& r = d.reader;
  if (d.map.walked) {
    std::uint32_t ms;
    r.place_at(d.index.last_before(from, r.data_offset(), ms), abort);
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
  out = anchor_of(w, d.map.offset_at(w.position()));
  return true;
}

resume_point resume_before(flv_demuxer& d, std::uint64_t position, abort_callback& abort) {
  tag_reader& r = d.reader;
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
    if (!window_at(d, position - distance, w, abort) || w.position() > position) continue;
    const map_anchor a = anchor_of(w, d.map.offset_at(w.position()));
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
