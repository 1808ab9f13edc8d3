#include "demux/seek.h"

#include <cmath>

#include "demux/audio_packet.h"
#include "demux/numbers.h"
#include "demux/time_probes.h"

namespace ostrandel {
namespace {

// Seconds count from the stream's time zero, the first payload's stream time, so that a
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

// The tags around the target that are known without walking: `lo`, a tag at or before it (or
// the first tag record), and `hi`, where a tag after it, or the end, lies.
struct bracket {
  resume_point lo;
  std::uint64_t hi;
  std::uint32_t lo_ms = 0;  // the time of the tag at `lo`, where known
};

void tighten(const flv_demuxer& d, std::uint32_t target_ms, bracket& b) {
  std::uint64_t after;
  if (d.index.first_after(b.lo.position, target_ms, after) && after < b.hi) b.hi = after;
  for (int k = 0; k < d.map.anchor_count; ++k) {
    const map_anchor& a = d.map.anchors[k];
    if (a.at.position <= b.lo.position || a.at.position >= b.hi) continue;
    if (a.time_ms <= target_ms) {
      b.lo = a.at;
      b.lo_ms = a.time_ms;
    } else {
      b.hi = a.at.position;
    }
  }
}

// What a seek's walk reads, from its first tags: the records it passes and the headers it reads
// of them, over how much stream time; and what a probe would read to find a record among them.
// A probe stands on a random byte, which lies in a record with a chance that grows with its
// size: it searches on for about the sum of the squared sizes over twice the sum of the sizes.
constexpr int cost_sample_tags = map_size.cost_sample_tags;
// A player's file reads ahead of a small read: a walk over tags smaller than that reads their
// headers out of one block, while past a bigger tag (video, mostly) the next header costs a
// block of its own.
constexpr double read_after_skip = map_size.read_after_skip;
// Up to this much a seek walks where the probes would read half as much, never more: a cold seek
// on a file whose time line is continuous stays within a MiB.
constexpr double walk_margin_bytes = map_size.walk_margin;
// How many audio tags after a restart a walk without the map passes for their setup.
constexpr int session_setup_tags = 4;

struct walk_cost {
  int audio = 0;
  std::uint64_t records = 0;
  double read = 0;
  double sizes = 0, squared_sizes = 0;
  std::uint32_t first_ms = 0, last_ms = 0;

  void add(const flv_tag& t) {
    ++records;
    const double size = double{tag_header_size} + t.data_size;
    read += size > read_after_skip ? read_after_skip : double{tag_header_size} + t.peeked;
    sizes += size;
    squared_sizes += size * size;
  }
  void add_audio(std::uint32_t ms) {
    if (audio++ == 0) first_ms = ms;
    last_ms = ms;
  }

  // What the walk read a millisecond of stream time.
  double per_ms() const { return last_ms > first_ms ? read / (last_ms - first_ms) : 0; }

  // Whether walking on to `target_ms` reads less than what the map's probes would (its points,
  // unless taken, and a bisection from `at` down to one walk span), or less than twice that
  // while it stays within walk_margin_bytes: the probes' cost is a guess, and on a file with
  // restarts between them they read more.
  bool walk_is_cheaper(const flv_demuxer& d, std::uint64_t at, std::uint32_t target_ms) const {
    if (last_ms <= first_ms || records == 0) return false;
    const double walk = per_ms() * (target_ms - last_ms);
    const double search = squared_sizes / (2 * sizes);
    const double probe =
        std::ceil(search / probe_read_block) * probe_read_block + probe_window_tags * read / audio;
    const std::uint64_t size = d.reader.known_size();
    double steps = 1;
    for (std::uint64_t left = size > at ? size - at : 0; left > d.map.walk_span; left /= 2)
      ++steps;
    const double map = (steps + (d.map.built ? 0 : time_map_probes)) * probe;
    return walk <= map || (walk <= 2 * map && walk <= walk_margin_bytes);
  }
};

// What walking on from a tag to the target is weighed at: `per_ms` bytes a millisecond, from the
// seek's first tags (0: not weighed).
struct walk_weight {
  double per_ms = 0;
  double from(std::uint32_t ms, std::uint32_t target_ms) const {
    return ms < target_ms ? per_ms * (target_ms - ms) : 0;
  }
};

// While a seek weighs its reads: the map's read limit, let go however the seek ends.
struct map_read_limit {
  time_map& map;
  explicit map_read_limit(time_map& m) : map(m) {}
  ~map_read_limit() { map.read_limit = UINT64_MAX; }
  map_read_limit(const map_read_limit&) = delete;
  map_read_limit& operator=(const map_read_limit&) = delete;
};

// Bisection over the tags' stream times: probes between `lo` (at `lo_ms`) and `hi`, each
// recorded in the seek index, until the walk left to do spans at most one walk span. The probes'
// clocks are the walk from the start's, so the walk from the last `lo` lands where that walk
// would. Where the walk is weighed, the map's building and each step may read at most what
// walking on from `lo` would (the map's probes and the stretches they settle stop there), and a
// step is taken only while the steps left, each at what a probe of the map read, come to no more
// than that: else the walk goes on from `lo`, which lands alike.
void bisect(flv_demuxer& d, std::uint32_t target_ms, resume_point& lo, abort_callback& abort,
            const walk_weight& weight = {}, std::uint32_t lo_ms = 0) {
  tag_reader& reader = d.reader;
  if (!reader.confirming()) return;
  const map_read_limit limited(d.map);
  bracket b{lo, reader.known_size(), lo_ms};
  tighten(d, target_ms, b);
  const std::uint64_t span = d.map.walk_span;
  if (b.hi <= b.lo.position || b.hi - b.lo.position <= span) {
    lo = b.lo;
    return;
  }
  // What walking on from `lo` is weighed at, as a limit on the reader's count from now on.
  const auto walk_limit = [&] {
    const double walk = weight.from(b.lo_ms, target_ms);
    const double limit = static_cast<double>(reader.bytes_read()) + walk;
    return weight.per_ms > 0 && limit < 1.8e19 ? static_cast<std::uint64_t>(limit) : UINT64_MAX;
  };
  d.map.read_limit = walk_limit();
  if (!ensure_time_map(d, abort)) {
    lo = b.lo;
    return;
  }
  for (int probes = 0; probes < 64 && b.hi > b.lo.position && b.hi - b.lo.position > span;
       ++probes) {
    // Anchors the last step settled may lie between `lo` and the target.
    tighten(d, target_ms, b);
    if (b.hi <= b.lo.position || b.hi - b.lo.position <= span) break;
    const std::uint64_t before = reader.bytes_read();
    d.map.read_limit = walk_limit();
    std::uint64_t steps = 0;
    for (std::uint64_t left = b.hi - b.lo.position; left > span; left /= 2)
      ++steps;
    if (d.map.read_limit - before < d.map.probe_read * steps) break;
    const std::uint64_t mid = b.lo.position + (b.hi - b.lo.position) / 2;
    map_anchor a;
    const bool found = probe_anchor(d, mid, a, abort, b.lo);
    if (!found || a.at.position >= b.hi) {
      // Nothing to stand on in the upper half (or no more reads for it): the lower half is
      // searched, and the walk goes on from the last tag known before the target however far
      // it has to.
      if (reader.bytes_read() >= d.map.read_limit) break;
      b.hi = mid;
      continue;
    }
    d.index.record_probe(a.at.position, a.time_ms, a.at.clock);
    if (a.time_ms <= target_ms) {
      b.lo = a.at;
      b.lo_ms = a.time_ms;
    } else {
      b.hi = a.at.position;
    }
  }
  lo = b.lo;
}

// The walk to the landing from `start`, a tag at or before the target (or the first tag record).
// Headers only: the reader skips every payload, and fills the index on the way. Times are stream
// times, which never go backwards, so the tag chosen does not depend on where the walk started,
// as long as it meets the last tag of the stream at or before the target. A walk that starts at
// another Enhanced FLV track's tag may meet the played track's first tag after the target first:
// the one before lies behind the start, and the walk starts again further back.
//
// Given `cost`, the walk gives up after its first cost_sample_tags audio tags when the map's
// probes would read much less than the rest of the walk, and says so in `gave_up`: the tag
// returned is then the last one met at or before the target (or the start).
resume_point land(flv_demuxer& d, resume_point start, std::uint32_t target_ms,
                  abort_callback& abort, walk_cost* cost = nullptr, bool* gave_up = nullptr) {
  tag_reader& reader = d.reader;
  for (int walks = 0;; ++walks) {
    reader.place_at(start, abort);
    const bool from_the_first = start.position <= reader.data_offset();
    resume_point candidate = start;
    bool before_met = false;
    std::uint32_t before_ms = 0;
    flv_tag tag;
    std::int64_t offset = reader.clock().offset();
    int passing = 0;
    while (reader.next(tag, abort)) {
      if (cost) cost->add(tag);
      if (tag.tag_type != tag_type_audio) continue;
      // Another Enhanced FLV track's tag at the same time would take the landing from the
      // played track's.
      if (!holds_stream_packets(d, tag, abort)) continue;
      const resume_point here = reader.last_audio();
      if (cost) {
        // Where the line restarts a joined recording may bring its own setup in its first
        // tags: the map's sessions would have shown them to the seek; without the map, the
        // walk meets them.
        if (here.clock.started && reader.clock().offset() != offset) passing = session_setup_tags;
        offset = reader.clock().offset();
        if (passing > 0) {
          --passing;
          pass_audio_tag(d, tag, abort);
        }
      }
      if (tag.timestamp <= target_ms) {
        // Of several tags at or before the target the last one met wins.
        candidate = here;
        before_ms = tag.timestamp;
        before_met = true;
        if (cost) {
          cost->add_audio(tag.timestamp);
          if (cost->audio == cost_sample_tags &&
              !cost->walk_is_cheaper(d, here.position, target_ms)) {
            *gave_up = true;
            return candidate;
          }
        }
        continue;
      }
      if (!before_met && !from_the_first) break;
      const std::uint32_t after = tag.timestamp - target_ms;
      const std::uint32_t before = target_ms - before_ms;
      if (after <= before) candidate = here;
      return candidate;
    }
    if (before_met || from_the_first) return candidate;
    cost = nullptr;
    std::uint32_t ms;
    start = walks < 16 ? d.index.last_before(start.position - 1, reader.data_offset(), ms)
                       : resume_point{reader.data_offset(), {}};
  }
}

}  // namespace

void seek_demuxer(flv_demuxer& d, double seconds, abort_callback& abort) {
  tag_reader& reader = d.reader;
  if (!reader.source().is_seekable()) throw exception_io_object_not_seekable();
  const std::uint32_t target_ms = target_milliseconds(seconds, d.stream.time_zero_ms);

  correct_time_map(d);
  resume_point start = d.index.last_at_or_before(target_ms, reader.data_offset());
  walk_weight weight;
  std::uint32_t start_ms = 0;
  // Where the map would be asked, the walk goes first while it is the cheaper: on a small file,
  // or a target near the last tag known, the map's probes read more than the walk does. A walk
  // span below the build's own (tests) asks the map whatever it costs.
  if (reader.confirming() && d.map.walk_span >= map_size.walk_span) {
    bracket b{start, reader.known_size()};
    tighten(d, target_ms, b);
    if (b.hi > b.lo.position && b.hi - b.lo.position > d.map.walk_span) {
      walk_cost cost;
      bool gave_up = false;
      const resume_point landing = land(d, b.lo, target_ms, abort, &cost, &gave_up);
      if (!gave_up) {
        reader.place_at(landing, abort);
        return;
      }
      start = landing;
      weight.per_ms = cost.per_ms();
      start_ms = cost.last_ms;
    }
  }
  bisect(d, target_ms, start, abort, weight, start_ms);
  reader.place_at(land(d, start, target_ms, abort), abort);
}

bool demuxer_seekable(const flv_demuxer& d) {
  return d.index && d.reader.source().is_seekable();
}

}  // namespace ostrandel
