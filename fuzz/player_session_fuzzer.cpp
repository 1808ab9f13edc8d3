// A player's whole session on any bytes, with the host misbehaving the way the input's tail
// says: the info reader and the decoder opened through the input entry, track information,
// playback, a sequence of seeks interleaved with decode_next, idling, and the releases.
//
// Input layout: [ file bytes ][ seek records, 8 bytes each ][ control block, 16 bytes ]
// An input shorter than the control block is all file, with every control byte 0.
//
// Control block (c[0] is its first byte):
//   c[0]      the file: bit 0 refuses to seek; bit 1 hides its size; bits 2-3 the size it
//             reports, 1 larger and 2 smaller than the data by (c[1] + 1) << (c[2] % 48)
//             bytes (smaller stops at 0), otherwise the true one; bit 4 short reads, at most
//             c[3] + 1 bytes a read; bit 5 opened by path through the player's file system
//             rather than handed over as the player's open file
//   c[1..3]   as above
//   c[4]      the failing host call: bits 0-1 what it raises, 0 nothing fails, 1 exception_io,
//             2 exception_aborted, 3 what such a call raises in a player (exception_io, or
//             std::bad_alloc from the registry and the track information); bits 2-5 which
//             calls count: 0 read, 1 skip, 2 seek, 3 file_size, 4 rewind, 5 any file call,
//             6 the file system, 7 the registry, 8 decoder entry and decoder, 9 track
//             information, 10 and up any host call
//   c[5..6]   N, little-endian: the Nth call of those raises (0 counts as 1)
//   c[7..8]   M, little-endian: the abort signal is set from its Mth check on; 0 never
//   c[9]      bits 0-3 how many seek records follow the file; bits 4-7 decode_next calls
//             before the first seek
//   c[10]     the decoder's output: bits 0-1 0 1152 samples a payload that depend on the payload
//             before (fuzz/history_decoder.h), 1 none for the first c[10] >> 2 payloads then
//             1152 of silence, 2 never a sample, 3 rates 0 and 1 in turn
//   c[11]     the decoder entry: bit 0 refuses every setup; bit 1 makes no decoder
//   c[12..15] unused
//
// Seek record r (the one nearest the control block is the first seek):
//   r[0] % 8  the target: 0 NaN, 1 +infinity, 2 -infinity, 3 minus r[1..4] ms, 4 1e300 s,
//             5 4294967.295 s, 6 4294967.296 s, 7 r[1..4] ms plus r[5] / 256 ms
//             (r[1..4] little-endian)
//   r[6] % 16 decode_next calls after the seek
//   r[7]      bit 0 pass_idle after them; bit 1 running_bitrate after them
//
// What is checked, beyond "no crash, no leak" (any violation aborts):
//   - every call ends with a result or one of the contract's exceptions (exception_io and
//     those derived from it, exception_aborted, std::bad_alloc);
//   - after an exception the instance can still be released, and is;
//   - the reading position is where the file's reads, skips and seeks left it, and never
//     past the data the file holds unless the demultiplexer itself sought there;
//   - decode_next does not keep answering true past the data;
//   - every payload a decoder is handed is the data of an audio tag record of the file (less
//     its audio header) that one of the last reads ended with;
//   - every metadata text is one of the file's byte strings, or a number's or a boolean's
//     text (those the parser writes itself);
//   - two plays from the start hand the decoder the same payloads;
//   - after a seek the first payload is the same on a fresh instance and on one that has
//     played the whole file;
//   - with the decoder that keeps history, what a seek plays, on a fresh instance and on one
//     that has played the whole file, is exactly the whole decode's samples from the one at
//     the target on: in the last block at or before it whose payload was fed, the block's
//     stream time plus the samples into it;
//   - at the end every host object the component took is released.
// The faults and the abort apply to the first session; the comparisons run in sessions of
// their own with the same file behaviour and nothing failing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "component/component_services.h"
#include "component/flv_input.h"
#include "component/seek_start.h"
#include "fuzz/history_decoder.h"
#include "player/crc32.h"
#include "tests/support/memory_file.h"
#include "tests/support/memory_sample_block.h"
#include "tests/support/recording_track_info.h"
#include "tests/support/scheduled_host.h"
#include "tests/support/test_host.h"

namespace ostrandel::testing {
namespace {

[[noreturn]] void violation(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "player session: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

// Printable for a report: bytes outside ASCII's printable range as \xNN.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 200)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

constexpr std::size_t control_size = 16;
constexpr std::size_t seek_record_size = 8;
constexpr std::uint32_t samples_per_payload = 1152;
constexpr const char* fuzz_path = "fuzz://session.flv";

enum class target_kind : std::uint8_t {
  nan,
  plus_inf,
  minus_inf,
  negative,
  huge,
  max_ms,
  past_max,
  ms
};

struct seek_step {
  double seconds;
  int decodes;
  bool idle;
  bool bitrate;
};

// The control block, read.
struct session_plan {
  bool unseekable = false;
  bool size_hidden = false;
  int size_lie = 0;  // 0 true, 1 larger, 2 smaller
  std::uint64_t size_delta = 0;
  std::uint32_t read_limit = 0;
  bool by_path = false;
  int failure = 0;  // 0 none, 1 io, 2 aborted, 3 natural
  std::uint32_t fail_kinds = 0;
  std::uint64_t fail_at = 0;
  std::uint64_t abort_at = 0;
  int first_decodes = 0;
  int output_mode = 0;
  int silent_payloads = 0;
  bool entry_refuses = false;
  bool entry_makes_nothing = false;
  std::vector<seek_step> seeks;
};

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

double seek_seconds(const std::uint8_t* r) {
  const double ms = le32(r + 1);
  switch (static_cast<target_kind>(r[0] % 8)) {
    case target_kind::nan:
      return std::numeric_limits<double>::quiet_NaN();
    case target_kind::plus_inf:
      return std::numeric_limits<double>::infinity();
    case target_kind::minus_inf:
      return -std::numeric_limits<double>::infinity();
    case target_kind::negative:
      return -ms / 1000.0;
    case target_kind::huge:
      return 1e300;
    case target_kind::max_ms:
      return 4294967.295;
    case target_kind::past_max:
      return 4294967.296;
    case target_kind::ms:
      break;
  }
  return (ms + r[5] / 256.0) / 1000.0;
}

std::uint32_t fail_kinds_of(int selector) {
  constexpr std::uint32_t file_calls =
      call_mask(host_call::read) | call_mask(host_call::skip) | call_mask(host_call::seek) |
      call_mask(host_call::file_size) | call_mask(host_call::rewind) |
      call_mask(host_call::other_file);
  switch (selector) {
    case 0:
      return call_mask(host_call::read);
    case 1:
      return call_mask(host_call::skip);
    case 2:
      return call_mask(host_call::seek);
    case 3:
      return call_mask(host_call::file_size);
    case 4:
      return call_mask(host_call::rewind);
    case 5:
      return file_calls;
    case 6:
      return call_mask(host_call::filesystem);
    case 7:
      return call_mask(host_call::registry);
    case 8:
      return call_mask(host_call::decoder_entry) | call_mask(host_call::decoder);
    case 9:
      return call_mask(host_call::track_info);
    default:
      return every_call;
  }
}

// Splits the input into the file and the plan.
session_plan read_plan(const std::uint8_t* data, std::size_t& size) {
  session_plan p;
  if (size < control_size) return p;
  size -= control_size;
  const std::uint8_t* c = data + size;
  p.unseekable = c[0] & 1;
  p.size_hidden = c[0] & 2;
  p.size_lie = (c[0] >> 2) & 3;
  p.size_delta = std::uint64_t{c[1] + 1u} << (c[2] % 48);
  if (c[0] & 16) p.read_limit = c[3] + 1u;
  p.by_path = c[0] & 32;
  p.failure = c[4] & 3;
  p.fail_kinds = fail_kinds_of(c[4] >> 2 & 15);
  p.fail_at = std::max(1u, std::uint32_t{c[5]} | std::uint32_t{c[6]} << 8);
  p.abort_at = std::uint32_t{c[7]} | std::uint32_t{c[8]} << 8;
  p.first_decodes = c[9] >> 4;
  p.output_mode = c[10] & 3;
  p.silent_payloads = c[10] >> 2;
  p.entry_refuses = c[11] & 1;
  p.entry_makes_nothing = c[11] & 2;
  for (int k = c[9] & 15; k > 0 && size >= seek_record_size; --k) {
    size -= seek_record_size;
    const std::uint8_t* r = data + size;
    p.seeks.push_back({seek_seconds(r), r[6] % 16, (r[7] & 1) != 0, (r[7] & 2) != 0});
  }
  return p;
}

// A packet decoder that outputs what the plan says and nothing else.
class rule_decoder final : public counted<rule_decoder, packet_decoder> {
  friend class counted<rule_decoder, packet_decoder>;

 public:
  rule_decoder(int mode, int silent) : mode_(mode), silent_(silent) {}

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void*, std::size_t, sample_block& out, abort_callback&) override {
    ++decodes_;
    std::uint32_t count = samples_per_payload, rate = 44100;
    if (mode_ == 1 && decodes_ <= silent_) count = 0;
    if (mode_ == 2) count = 0;
    if (mode_ == 3) rate = decodes_ & 1;
    float* samples = out.set_format(count, rate, 1);
    if (count) std::memset(samples, 0, count * sizeof(float));
  }
  void describe(track_info& info) override { info.set_tech_field("decoder", "rule"); }
  void reset() override {}

 private:
  ~rule_decoder() = default;
  int mode_, silent_;
  int decodes_ = 0;
};

class rule_decoder_entry final : public counted<rule_decoder_entry, packet_decoder_entry> {
  friend class counted<rule_decoder_entry, packet_decoder_entry>;

 public:
  explicit rule_decoder_entry(const session_plan& plan) : plan_(plan) {}

  bool accepts_setup(const guid&, std::uint32_t, const void*, std::size_t) override {
    return !plan_.entry_refuses;
  }
  void instantiate(service_ptr<packet_decoder>& out, bool, const guid&, std::uint32_t,
                   const void* setup, std::size_t size, abort_callback&) override {
    if (plan_.entry_makes_nothing) return;
    if (plan_.output_mode == 0 && size == sizeof(decoder_setup)) {
      out = make_history_decoder(static_cast<const decoder_setup*>(setup)->codec_id,
                                 samples_per_payload);
      return;
    }
    out = service_ptr<packet_decoder>(new rule_decoder(plan_.output_mode, plan_.silent_payloads));
  }

 private:
  ~rule_decoder_entry() = default;
  const session_plan& plan_;
};

enum class outcome { result, io, aborted, out_of_memory };

template <class F>
outcome contained(F&& f) {
  try {
    f();
    return outcome::result;
  } catch (const exception_io&) {
    return outcome::io;
  } catch (const exception_aborted&) {
    return outcome::aborted;
  } catch (const std::bad_alloc&) {
    return outcome::out_of_memory;
  } catch (...) {
    violation("a call ended with an exception that is not the contract's");
  }
}

// A payload as the comparisons keep it.
struct payload_print {
  std::size_t size;
  std::uint32_t crc;
  bool operator==(const payload_print&) const = default;
};

class session {
 public:
  session(const std::uint8_t* data, std::size_t size, const session_plan& plan)
      : bytes_(data, data + size), plan_(plan) {
    host_.add(service_ptr<packet_decoder_entry>(decoders_.get()));
    host_.add(service_ptr<filesystem>(filesystem_.get()));
    decoders_->observe = [this](bool, const void* p, std::size_t n) { on_payload(p, n); };
  }

  ~session() {
    // Every host object the component took is given back.
    if (schedule_.live_objects != 0) violation("a file or decoder is still held after release");
  }

  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // The session with the plan's faults and abort: its calls may fail anywhere; each failure
  // ends what it was part of, and the instance goes.
  void faulted() {
    schedule_.failure = plan_.failure == 1   ? host_failure::io
                        : plan_.failure == 2 ? host_failure::aborted
                                             : host_failure::natural;
    schedule_.kinds = plan_.fail_kinds;
    schedule_.fail_at = plan_.failure ? plan_.fail_at : 0;
    abort_.abort_at = plan_.abort_at;
    {
      instance<input_info_reader> info;
      if (open(info) == outcome::result) {
        recording_track_info record;
        scheduled_track_info scheduled(record, schedule_);
        if (call(info, [&] { info.input->fill_track_info(0, scheduled, abort_); }))
          call(info, [&] { info.input->file_stats(abort_); });
      }
    }
    instance<input_decoder> d;
    if (open(d) != outcome::result) return;
    recording_track_info record;
    scheduled_track_info scheduled(record, schedule_);
    if (!call(d, [&] { d.input->fill_track_info(0, scheduled, abort_); })) return;
    if (!call(d, [&] { d.input->start_playback(0, 0, abort_); })) return;
    if (!decodes(d, plan_.first_decodes)) return;
    for (const seek_step& s : plan_.seeks) {
      if (!call(d, [&] { d.input->time_seekable(); })) return;
      if (!call(d, [&] { d.input->seek_to_time(s.seconds, abort_); })) return;
      if (!decodes(d, s.decodes)) return;
      if (s.idle && !call(d, [&] { d.input->pass_idle(abort_); })) return;
      double delta = 0;
      if (s.bitrate && !call(d, [&] { d.input->running_bitrate(scheduled, delta); })) return;
    }
    play_to_end(d, nullptr);
  }

  // The comparisons, with nothing failing.
  void compared() {
    schedule_.fail_at = 0;
    abort_.abort_at = 0;
    {
      instance<input_info_reader> info;
      if (open(info) == outcome::result) {
        recording_track_info record;
        if (call(info, [&] { info.input->fill_track_info(0, record, abort_); }))
          check_metadata(record);
      }
    }
    instance<input_decoder> played;
    if (open(played) != outcome::result) return;
    std::vector<payload_print> first, second;
    if (!call(played, [&] { played.input->start_playback(0, 0, abort_); })) return;
    if (!play_to_end(played, &first)) return;
    if (!call(played, [&] { played.input->start_playback(0, 0, abort_); })) return;
    if (!play_to_end(played, &second)) return;
    if (first != second) violation("two plays from the start gave different payloads");

    for (const seek_step& s : plan_.seeks) {
      instance<input_decoder> fresh;
      if (open(fresh) != outcome::result) violation("a second opening failed");
      if (!call(fresh, [&] { fresh.input->start_playback(0, 0, abort_); }))
        violation("playback started on one instance and not on another");
      const first_after_seek a = seek_and_decode(fresh, s.seconds);
      const first_after_seek b = seek_and_decode(played, s.seconds);
      if (!(a == b)) violation("a seek gave another first payload after a full play");
    }
    if (plan_.output_mode == 0) check_exact_seeks(played);
  }

 private:
  template <class Interface>
  struct instance {
    service_ptr<Interface> input;
    scheduled_file* file = nullptr;  // the one it reads, held by the instance
    // The instance the input entry made: flv_input_base over the same interface.
    flv_input_base<Interface>& concrete() const {
      return static_cast<flv_input_base<Interface>&>(*input);
    }
  };

  service_ptr<file> make_file() {
    auto inner = memory_file::make(bytes_);
    auto f = scheduled_file::make(service_ptr<file>(inner.get()), schedule_);
    f->seekable = !plan_.unseekable;
    const std::uint64_t real = bytes_.size();
    if (plan_.size_hidden)
      f->reported_size = file_size_unknown;
    else if (plan_.size_lie == 1)
      f->reported_size = real + plan_.size_delta;
    else if (plan_.size_lie == 2)
      f->reported_size = real > plan_.size_delta ? real - plan_.size_delta : 0;
    f->read_limit = plan_.read_limit;
    last_file_ = f.get();
    return service_ptr<file>(f.get());
  }

  template <class Interface>
  outcome open(instance<Interface>& in) {
    service_ptr<file> hint;
    if (!plan_.by_path) hint = make_file();
    // An AAC decoder is shown its first frame while the file opens.
    opening_ = true;
    const outcome o = contained([&] {
      if constexpr (std::is_same_v<Interface, input_decoder>)
        flv_input_entry().open_decoder(in.input, hint.get(), fuzz_path, abort_);
      else
        flv_input_entry().open_info_reader(in.input, hint.get(), fuzz_path, abort_);
    });
    opening_ = false;
    if ((o == outcome::result) != static_cast<bool>(in.input))
      violation("an opening that succeeded gave no instance, or one that failed gave one");
    if (in.input) {
      in.file = last_file_;
      check_position(in);
    }
    return o;
  }

  // Runs one call on the instance; true when it ended with a result.
  template <class Interface, class F>
  bool call(instance<Interface>& in, F&& f) {
    reading_ = in.file;
    const outcome o = contained(f);
    reading_ = nullptr;
    check_position(in);
    return o == outcome::result;
  }

  template <class Interface>
  void check_position(const instance<Interface>& in) const {
    const std::uint64_t position = in.concrete().demuxer.reader.position();
    if (position != in.file->offset)
      violation("the position is not where the file's reads left it");
    if (position > bytes_.size() && position > in.file->furthest_seek)
      violation("the position passed the data the file holds");
  }

  bool decodes(instance<input_decoder>& d, int count) {
    for (int i = 0; i < count; ++i) {
      bool more = false;
      if (!call(d, [&] { more = d.input->decode_next(block_, abort_); })) return false;
      if (!more) return true;
    }
    return true;
  }

  // decode_next until the end; false when a call failed.
  bool play_to_end(instance<input_decoder>& d, std::vector<payload_print>* prints) {
    prints_ = prints;
    // Every true answer takes at least one tag record, which is 15 bytes or more.
    const std::size_t bound = bytes_.size() / 15 + 2;
    bool more = true;
    for (std::size_t i = 0; more; ++i) {
      if (i > bound) violation("decode_next keeps answering true past the data");
      if (!call(d, [&] { more = d.input->decode_next(block_, abort_); })) {
        prints_ = nullptr;
        return false;
      }
    }
    prints_ = nullptr;
    return true;
  }

  struct first_after_seek {
    outcome seek = outcome::result;
    outcome decode = outcome::result;
    bool any = false;
    payload_print first{0, 0};
    bool operator==(const first_after_seek&) const = default;
  };

  first_after_seek seek_and_decode(instance<input_decoder>& d, double seconds) {
    first_after_seek r;
    reading_ = d.file;
    r.seek = contained([&] { d.input->seek_to_time(seconds, abort_); });
    reading_ = nullptr;
    check_position(d);
    if (r.seek != outcome::result) return r;
    std::vector<payload_print> prints;
    prints_ = &prints;
    bool more = false;
    reading_ = d.file;
    r.decode = contained([&] { more = d.input->decode_next(block_, abort_); });
    reading_ = nullptr;
    prints_ = nullptr;
    check_position(d);
    r.any = !prints.empty();
    if (r.any) r.first = prints.front();
    return r;
  }

  // What a play from the start gave: every sample, and where each payload's block begins,
  // with its tag's stream time and its rate.
  struct played_block {
    std::size_t first;
    std::uint32_t count, rate, stream_ms;
  };
  struct whole_decode {
    std::vector<float> samples;
    std::vector<played_block> blocks;
  };

  // decode_next until the end or until `enough` samples came, keeping the samples (and, given
  // `blocks`, each block's origin); false when a call failed.
  bool decode_samples(instance<input_decoder>& d, std::vector<float>& samples,
                      std::vector<played_block>* blocks, std::size_t enough = SIZE_MAX) {
    const std::size_t bound = bytes_.size() / 15 + 2;
    bool more = true;
    for (std::size_t i = 0; samples.size() < enough; ++i) {
      if (i > bound) violation("decode_next keeps answering true past the data");
      if (!call(d, [&] { more = d.input->decode_next(block_, abort_); })) return false;
      if (!more) return true;
      const std::uint32_t n = block_.sample_count() * block_.channel_count();
      if (blocks)
        blocks->push_back({samples.size(), block_.sample_count(), block_.block_rate(),
                           d.concrete().demuxer.reader.clock().last_stream});
      samples.insert(samples.end(), block_.samples(), block_.samples() + n);
    }
    return true;
  }

  // Where the whole decode's sample at `target_ms` lies: in the last block whose tag is at or
  // before it, the samples into it to the nearest; the start when there is none.
  static std::size_t sample_at(const whole_decode& whole, double target_ms) {
    const played_block* at = nullptr;
    for (const played_block& b : whole.blocks)
      if (b.stream_ms <= target_ms) at = &b;
    if (!at) return 0;
    const double into = (target_ms - at->stream_ms) * at->rate / 1000.0;
    if (!(into + 0.5 < at->count)) return at->first + at->count;
    return at->first + (into > 0 ? static_cast<std::size_t>(into + 0.5) : 0);
  }

  // The whole decode on an instance of its own: start_playback does not reset the decoder, so
  // a second play's first block depends on the first play's last payload.
  void check_exact_seeks(instance<input_decoder>& played) {
    whole_decode whole;
    {
      instance<input_decoder> first;
      if (open(first) != outcome::result) violation("a second opening failed");
      if (!call(first, [&] { first.input->start_playback(0, 0, abort_); })) return;
      if (!decode_samples(first, whole.samples, &whole.blocks)) return;
    }
    for (const seek_step& s : plan_.seeks) {
      instance<input_decoder> fresh;
      if (open(fresh) != outcome::result) violation("a second opening failed");
      if (!call(fresh, [&] { fresh.input->start_playback(0, 0, abort_); })) return;
      for (instance<input_decoder>* d : {&fresh, &played}) {
        if (!call(*d, [&] { d->input->seek_to_time(s.seconds, abort_); })) continue;
        // The first three payloads' samples after the seek, or all there are: where the
        // decoder's state shows.
        std::vector<float> after;
        if (!decode_samples(*d, after, nullptr, 3 * samples_per_payload)) continue;
        const std::size_t from =
            sample_at(whole, seek_target_ms(s.seconds, d->concrete().demuxer.stream));
        const std::size_t left = whole.samples.size() - from;
        const auto expected = whole.samples.begin() + static_cast<std::ptrdiff_t>(from);
        const auto differing = static_cast<std::size_t>(
            std::mismatch(after.begin(), after.end(), expected, whole.samples.end()).first -
            after.begin());
        if (after.size() > left ||
            (after.size() < left && after.size() < 3 * samples_per_payload) ||
            differing != after.size())
          violation("after a seek the samples are not the whole decode's from the target on",
                    std::to_string(s.seconds) + " s: " + std::to_string(after.size()) +
                        " samples for " + std::to_string(left) + " from sample " +
                        std::to_string(from) + ", the first differing " +
                        std::to_string(differing));
      }
    }
  }

  // A payload must be the data of an audio tag record in the file, less its one audio header
  // byte (two for AAC), and end where one of the file's last reads ended.
  bool is_audio_payload_at(std::uint64_t end, const void* p, std::size_t n) const {
    if (end > bytes_.size() || end < n) return false;
    if (n && std::memcmp(bytes_.data() + (end - n), p, n) != 0) return false;
    for (const std::uint64_t header_bytes : {1u, 2u}) {
      if (end < n + header_bytes + 11) continue;
      const std::uint8_t* tag = bytes_.data() + (end - n - header_bytes - 11);
      const std::uint32_t data_size = std::uint32_t{tag[1]} << 16 | tag[2] << 8 | tag[3];
      if ((tag[0] & 0x1F) == 8 && data_size == n + header_bytes) return true;
    }
    return false;
  }

  void on_payload(const void* p, std::size_t n) {
    const scheduled_file* from = reading_ ? reading_ : opening_ ? last_file_ : nullptr;
    if (!from) violation("a decoder was handed a payload outside any call");
    const scheduled_file& f = *from;
    bool found = false;
    for (std::uint64_t k = 0; k < scheduled_file::kept_reads && k < f.reads && !found; ++k) {
      const auto& r = f.last_reads[(f.reads - 1 - k) % scheduled_file::kept_reads];
      found = is_audio_payload_at(r.offset + r.count, p, n);
    }
    if (!found) violation("a payload is not an audio tag's data where a read ended");
    if (prints_) prints_->push_back({n, crc32(p, n)});
  }

  bool in_file(std::string_view text) const {
    if (text.empty()) return true;
    const std::string_view all(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    return all.find(text) != std::string_view::npos;
  }

  static bool number_text(const std::string& t) {
    std::size_t i = t[0] == '-' ? 1 : 0;
    if (i >= t.size()) return false;
    for (; i < t.size(); ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  }

  void check_metadata(const recording_track_info& record) const {
    for (const auto& [name, values] : record.meta) {
      if (!in_file(name)) violation("a metadata name is not in the file", shown(name));
      for (const std::string& v : values)
        if (!in_file(v) && v != "true" && v != "false" && !number_text(v))
          violation("a metadata value is not in the file", shown(name) + " = " + shown(v));
    }
  }

  std::vector<std::uint8_t> bytes_;
  const session_plan& plan_;
  fault_schedule schedule_;
  scheduled_abort abort_;
  memory_sample_block block_;
  test_host host_;
  scheduled_registry registry_{host_, schedule_};
  service_ptr<scheduled_decoder_entry> decoders_ = scheduled_decoder_entry::make(
      service_ptr<packet_decoder_entry>(new rule_decoder_entry(plan_)), schedule_);
  service_ptr<scheduled_filesystem> filesystem_ = scheduled_filesystem::make(
      fuzz_path, [this] { return make_file(); }, schedule_);
  scheduled_file* last_file_ = nullptr;
  const scheduled_file* reading_ = nullptr;
  bool opening_ = false;
  std::vector<payload_print>* prints_ = nullptr;
};

void exercise(const std::uint8_t* data, std::size_t size) {
  const session_plan plan = read_plan(data, size);
  {
    session s(data, size, plan);
    s.faulted();
  }
  session s(data, size, plan);
  s.compared();
}

}  // namespace
}  // namespace ostrandel::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrandel::testing::exercise(data, size);
  return 0;
}
