#include "component/file_check.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "component/stream_decoder.h"
#include "component/track_information.h"
#include "demux/flv_demuxer.h"
#include "demux/open_stream.h"
#include "demux/script_data.h"
#include "demux/stream_length.h"
#include "demux/stream_observer.h"
#include "host/length_source.h"

namespace ostrandel {
namespace {

const char* code_name(finding_code code) {
  switch (code) {
    case finding_code::damage:
      return "damage";
    case finding_code::truncated:
      return "truncated";
    case finding_code::joined:
      return "joined";
    case finding_code::restart:
      return "restart";
    case finding_code::gap:
      return "gap";
    case finding_code::duration_mismatch:
      return "duration_mismatch";
    case finding_code::no_duration:
      return "no_duration";
    case finding_code::late_start:
      return "late_start";
    case finding_code::prev_tag_size:
      return "prev_tag_size";
    case finding_code::side_tracks:
      return "side_tracks";
    case finding_code::unsupported_codec:
      return "unsupported_codec";
    case finding_code::no_audio:
      return "no_audio";
    case finding_code::bad_size:
      return "bad_size";
    case finding_code::oversized:
      return "oversized";
    case finding_code::script_limit:
      return "script_limit";
  }
  return "unknown";
}

std::uint32_t check_level_of(finding_level level) {
  switch (level) {
    case finding_level::error:
      return check_level_error;
    case finding_level::warning:
      return check_level_warning;
    default:
      return check_level_info;
  }
}

// What the observer heard, within bounds: the first findings_listed_per_code of each code, one
// of PreviousTagSize fields and of side tracks; everything counted. Room is taken up front, so
// listening never allocates and never raises inside the reader.
class finding_collector {
 public:
  // take() keeps at most this many findings, so its push_back never has to grow the vector, which
  // matters because take() is noexcept.
  finding_collector() { kept_.reserve(std::size_t{finding_code_count} * findings_listed_per_code); }

  // Static to fit the observer's function pointer; `self` is the collector that check_stream
  // registered.
  static void listen(void* self, const stream_finding& f) {
    static_cast<finding_collector*>(self)->take(f);
  }

  void take(const stream_finding& f) noexcept {
    const std::uint64_t total = ++totals_[index(f.code)];
    if (f.code == finding_code::side_tracks) {
      const double id = f.value[0];
      // Id 3 sets bit 3; a negative id, NaN or one from 256 on shares bit 256.
      tracks_.set(id >= 0 && id < 256 ? static_cast<std::size_t>(id) : 256);
    }
    const bool one_per_file =
        f.code == finding_code::prev_tag_size || f.code == finding_code::side_tracks;
    // The total already includes this finding, so the first one compares as 1. Later ones over the
    // limit are only counted.
    if (total <= (one_per_file ? 1 : findings_listed_per_code)) kept_.push_back(f);
  }

  bool heard(finding_code code) const noexcept { return totals_[index(code)] != 0; }
  std::uint64_t total(finding_code code) const noexcept { return totals_[index(code)]; }
  std::vector<stream_finding>& kept() noexcept { return kept_; }
  // Where the video explains a metadata duration the audio does not reach: the video's end on
  // the audio's time line, in seconds.
  double video_end_s = 0;
  // Where the metadata's duration is the last frame's time: what that frame lasts, in seconds.
  double last_frame_s = 0;

  // Distinct side tracks: those whose id the layout said, or one when none did.
  std::uint64_t side_track_count() const noexcept {
    // Bits 0, 3 and 256 count as two tracks, since the unknown one may be either of them; bit 256
    // alone counts as one.
    const std::size_t known = tracks_.count() - (tracks_.test(256) ? 1 : 0);
    return known ? known : tracks_.test(256) ? 1 : 0;
  }

 private:
  static std::size_t index(finding_code code) noexcept { return static_cast<std::size_t>(code); }

  std::vector<stream_finding> kept_;
  // Indexed by the code's value, so the codes must run from 0 without reaching finding_code_count.
  std::uint64_t totals_[finding_code_count] = {};
  std::bitset<257> tracks_;  // 256: a track whose id was not read
};

// A track_info that keeps the length alone, for reading the script's length.
class length_only final : public track_info {
 public:
  double track_length() const noexcept override { return length_; }
  void set_track_length(double seconds) override { length_ = seconds; }
  void add_meta_value(const char*, std::size_t, const char*, std::size_t) override {}
  void set_meta_value(const char*, std::size_t, const char*, std::size_t) override {}
  void set_tech_field(const char*, const char*) override {}
  const char* tech_field(const char*) const noexcept override { return nullptr; }

 private:
  double length_ = 0;
};

// Whole numbers in full: the shortest form would write a million as 1e+06.
std::string number(double v) {
  char text[32];
  const std::to_chars_result r =
      v == std::floor(v) && std::fabs(v) < 1e15
          ? std::to_chars(text, text + sizeof text, v, std::chars_format::fixed)
          : std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string plural(double n, const char* one, const char* many) {
  return number(n) + " " + (n == 1 ? one : many);
}

// The codec's name, or what names the format when it has none.
std::string codec_text(const stream_finding& f, const stream_description& s) {
  if (f.text) return f.text;
  if (!s.is_ex_header()) return "SoundFormat " + std::to_string(s.sound_format);
  std::string fourcc = "FourCC ";
  // The highest byte comes first: 0x6D703461 reads "mp4a". Bytes outside printable ASCII become
  // '?', which keeps the message plain text.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>(s.ex_fourcc >> shift & 0xFF);
    fourcc += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return fourcc;
}

void send_one(const stream_finding& f, finding_collector& c, const flv_demuxer& d,
              check_receiver& out) {
  check_field fields[3];
  std::uint32_t n = 0;
  const auto field = [&](const char* name, double v) {
    fields[n++] = {name, std::strlen(name), v, nullptr, 0};
  };
  const double a = f.value[0], b = f.value[1];
  std::string message, text;
  switch (f.code) {
    case finding_code::damage:
      field("bytes", a);
      if (b > 0) {
        // Nothing found: the search says how far it looked.
        field("searched_bytes", b);
        message = b == static_cast<double>(resync_search_bytes)
                      ? "searched 16 MiB past this without finding a record: the rest of the "
                        "file, " +
                            plural(a, "byte", "bytes") + ", is passed over"
                      : "searched " + plural(b, "byte", "bytes") +
                            " past this, to the end of the file, without finding a record "
                            "(playback searches 16 MiB)";
      } else {
        message = plural(a, "byte", "bytes") + " that are no tag record, searched past";
        if (a > static_cast<double>(resync_search_bytes))
          message += "; playback searches 16 MiB past damage and stops here";
      }
      break;
    case finding_code::truncated:
      field("bytes", a);
      message = "the file ends inside this tag, " + plural(a, "byte", "bytes") + " short";
      break;
    case finding_code::joined:
      message = "a second FLV header: another file joined on";
      break;
    case finding_code::restart:
      field("from_ms", a);
      field("to_ms", b);
      message = a == b ? "a new session starts on the last audio tag's time, " + number(a) +
                             " ms; the time line goes on"
                       : "audio time falls back from " + number(a) + " ms to " + number(b) +
                             " ms; the time line goes on";
      break;
    case finding_code::gap:
      field("ms", a);
      message = "audio time jumps " + number(a) + " ms forward";
      break;
    case finding_code::duration_mismatch:
      field("metadata_s", a);
      field("tags_s", b);
      message = "onMetaData says " + number(a) + " s, the tags " + number(b) + " s";
      if (f.level == finding_level::info && c.last_frame_s > 0) {
        field("last_frame_s", c.last_frame_s);
        message += ": the duration is the last audio tag's time, without the " +
                   number(std::round(c.last_frame_s * 1e6) / 1000) +
                   " ms that frame lasts, which the tags count";
      } else if (f.level == finding_level::info) {
        field("video_s", c.video_end_s);
        message += ": the video goes on to " + number(std::round(c.video_end_s * 1000) / 1000) +
                   " s, which the duration counts";
      }
      message += "; the tags' length is taken";
      break;
    case finding_code::no_duration:
      message = d.script.data
                    ? "onMetaData gives no usable duration; the length comes from the tags"
                    : "no onMetaData; the length comes from the tags";
      break;
    case finding_code::late_start:
      field("ms", a);
      message = "the first frame played is at " + number(a) + " ms, which counts as time 0";
      break;
    case finding_code::prev_tag_size: {
      const auto count = static_cast<double>(c.total(f.code));
      field("count", count);
      message =
          plural(count, "PreviousTagSize field disagrees", "PreviousTagSize fields disagree") +
          " with the tags; the first says " + number(a) + " for a tag of " + number(b) + " bytes";
      break;
    }
    case finding_code::side_tracks: {
      const auto tracks = static_cast<double>(c.side_track_count());
      field("tracks", tracks);
      message = plural(tracks, "Enhanced FLV track", "Enhanced FLV tracks") +
                " beside the played one, passed over";
      if (f.value[0] >= 0) message += "; the first is track " + number(f.value[0]);
      if (f.value[0] >= 0 && f.text) message += std::string(" (") + f.text + ")";
      break;
    }
    case finding_code::unsupported_codec:
      text = codec_text(f, d.stream);
      fields[n++] = {"codec", std::strlen("codec"), 0, text.data(), text.size()};
      message = text + "; no decoder for it";
      break;
    case finding_code::no_audio:
      message = "no audio tag at all";
      break;
    case finding_code::bad_size:
      field("data_size", a);
      field("found", b);
      message = "DataSize says " + plural(a, "byte", "bytes") + ", the next record lies " +
                plural(b, "byte", "bytes") + " in: the tag is passed over";
      break;
    case finding_code::oversized:
      field("bytes", a);
      message = "an audio tag of " + plural(a, "byte", "bytes") + ", more than any writer makes (" +
                number(max_audio_tag_bytes) + "): passed over";
      break;
    case finding_code::script_limit:
      field("keys", a);
      field("text_bytes", b);
      message = "onMetaData holds " + plural(a, "key", "keys") + " and " +
                plural(b, "byte", "bytes") + " of text; the first " + number(max_script_keys) +
                " keys within " + number(max_script_text_bytes) + " bytes of text are kept";
      break;
  }
  const double time = f.timed ? (static_cast<double>(f.stream_ms) - d.stream.time_zero_ms) / 1000.0
                              : std::numeric_limits<double>::quiet_NaN();
  const char* code = code_name(f.code);
  out.finding({code, std::strlen(code), check_level_of(f.level), f.offset, time, message.data(),
               message.size(), fields, n});
}

void send(finding_collector& c, const flv_demuxer& d, check_receiver& out) {
  std::vector<stream_finding>& all = c.kept();
  // Sorting is needed because findings about the script tag are made after the walk, though they
  // lie near the start. Being stable, it keeps findings at one offset in the order heard.
  std::stable_sort(all.begin(), all.end(), [](const stream_finding& x, const stream_finding& y) {
    return x.offset < y.offset;
  });
  for (const stream_finding& f : all)
    send_one(f, c, d, out);
  for (int i = 0; i < finding_code_count; ++i) {
    const auto code = static_cast<finding_code>(i);
    // These two are listed once and give their full count in the message, so nothing of them
    // counts as omitted.
    if (code == finding_code::prev_tag_size || code == finding_code::side_tracks) continue;
    if (c.total(code) > findings_listed_per_code) {
      const char* name = code_name(code);
      out.omitted(name, std::strlen(name), c.total(code) - findings_listed_per_code);
    }
  }
}

// As opening an instance for playback would: a stream that is not played, or that no decoder
// entry accepts, has no decoder.
void look_up_decoder(const flv_demuxer& d, finding_collector& c, abort_callback& abort) {
  const stream_description& s = d.stream;
  bool decodable = s.setup.played;
  if (decodable) {
    stream_decoder decoder;
    // Only exception_io_data means "no decoder"; any other exception leaves the check.
    try {
      decoder.obtain(d, false, abort);
      decodable = static_cast<bool>(decoder);
    } catch (const exception_io_data&) {
      decodable = false;
    }
  }
  if (decodable) return;
  // Placed where the stream's description was settled, with the first audio tag's time, so it is
  // reported at 0 seconds.
  stream_finding f = make_finding(finding_code::unsupported_codec, s.settled_at);
  f.timed = true;
  f.stream_ms = s.first_audio_ms;
  f.text = s.codec;
  c.take(f);
}

// What the walk of the whole file saw.
struct walked {
  // How far the video tags after the last audio tag go on past it, by their own timestamps.
  double video_past_s = 0;
};

// Walks the rest of the file.
walked walk(flv_demuxer& d, check_receiver& out, abort_callback& abort) {
  const std::uint64_t size = d.reader.known_size();
  std::uint64_t next_report = check_progress_bytes;
  std::uint32_t last_audio_raw = d.stream.first_audio_ms;
  std::uint32_t video_past_ms = 0;
  flv_tag tag;
  while (d.reader.next(tag, abort)) {
    if (tag.tag_type == tag_type_audio) {
      last_audio_raw = tag.raw_timestamp;
      video_past_ms = 0;
    } else if (tag.tag_type == tag_type_video && tag.raw_timestamp > last_audio_raw) {
      video_past_ms = std::max(video_past_ms, tag.raw_timestamp - last_audio_raw);
    }
    if (tag.record_at < next_report) continue;
    abort.check();
    out.progress(tag.record_at, size);
    next_report = tag.record_at + check_progress_bytes;
  }
  return {video_past_ms / 1000.0};
}

// The length as track information gives it, the metadata's or the tags'; where the two
// disagree, a finding with both.
taken_length compare_lengths(flv_demuxer& d, const walked& walked, finding_collector& c,
                             abort_callback& abort) {
  length_only info;
  script_totals totals;
  const bool from_metadata = parse_script_metadata(d, info, &totals);
  const std::uint64_t script_at = d.script.data ? d.script.record_at : 0;
  if (totals.limited) {
    stream_finding f = make_finding(finding_code::script_limit, script_at);
    f.value[0] = static_cast<double>(totals.keys);
    f.value[1] = static_cast<double>(totals.text_bytes);
    c.take(f);
  }
  if (!from_metadata) c.take(make_finding(finding_code::no_duration, script_at));
  const tags_length from_tags = length_and_last_frame(d, abort);
  const double tags = from_tags.seconds;
  const taken_length taken = take_length(from_metadata, info.track_length(), from_tags);
  if (from_metadata && taken.source == length_source_tags) {
    const double metadata = info.track_length();
    stream_finding f = make_finding(finding_code::duration_mismatch, script_at);
    f.value[0] = metadata;
    f.value[1] = tags;
    // A writer's duration is that of its longest stream: where the video tags after the last
    // audio tag reach it (within a second), the file is as written, and nothing is amiss. Nor
    // where the writer gave the last frame's time and left out what it lasts.
    const double video_end = tags + walked.video_past_s;
    if (taken.last_frame_left_out) {
      f.level = finding_level::info;
      c.last_frame_s = from_tags.last_frame_s;
    } else if (walked.video_past_s > 0 && metadata > tags && metadata <= video_end + 1.0) {
      f.level = finding_level::info;
      c.video_end_s = video_end;
    }
    c.take(f);
  }
  return taken;
}

}  // namespace

void check_stream(file* f, std::uint32_t depth, check_receiver& out, abort_callback& abort) {
  flv_demuxer d;
  finding_collector c;
  d.reader.set_observer({&finding_collector::listen, &c});
  d.reader.look_on_past_damage();
  bool opened = false;
  try {
    open_stream(d, f, abort);
    opened = true;
  } catch (const exception_io_data&) {
    // A file without audio is a finding; any other file the opening refuses is not checked.
    if (!c.heard(finding_code::no_audio)) throw;
  }
  taken_length length;
  if (opened) {
    look_up_decoder(d, c, abort);
    if (depth == check_whole_file) {
      const walked seen = walk(d, out, abort);
      // What follows reads the file again, with nothing more to say.
      d.reader.set_observer({});
      length = compare_lengths(d, seen, c, abort);
    }
  }
  send(c, d, out);
  out.length(length.seconds, length.source);
}

}  // namespace ostrandel
