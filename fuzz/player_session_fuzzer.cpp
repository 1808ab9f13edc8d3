// A player's whole session on any bytes, with the host misbehaving the way the input's tail
// says: the info reader and the decoder opened through the input entry, track information,
// playback, a sequence of seeks interleaved with decode_next, idling, and the releases.
//
// The input's tail and what it says are in fuzz/session_control.h.
//
// What is checked, beyond "no crash, no leak" (any violation aborts):
//   - every call ends with a result or one of the contract's exceptions (exception_io and
//     those derived from it, exception_aborted, std::bad_alloc);
//   - after an exception the instance can still be released, and is;
//   - the reading position is where the file's reads, skips and seeks left it, and never
//     past the data the file holds unless the demultiplexer itself sought there;
//   - decode_next does not keep answering true past the data;
//   - every payload a decoder is handed is the data of an audio tag record of the file (less
//     its audio header) that a read of the same call ended with, or for an Enhanced FLV tag a
//     stretch of such data;
//   - every metadata text is one of the file's byte strings, or a number's or a boolean's
//     text (those the parser writes itself);
//   - two plays from the start hand the decoder the same payloads;
//   - after a seek the first payload is the same on a fresh instance and on one that has
//     played the whole file;
//   - built with OSTRANDEL_SMALL_TIME_MAP, the seek index, the time map and its probes work at
//     the small sizes of demux/map_sizes.h, so that a file over 1 KiB is mapped by probes, its
//     stretches checked, bisected and walked, its seeks weighed between walking and bisecting,
//     as a file of a few hundred MiB is, and every seek, on both instances, lands on the tag
//     the walk from the start chooses; without it every seek goes through bisection (the
//     instances' walk span is made a few bytes), and where the file's probes were walks (it
//     reports no size larger than the time map walks whole) both land on that tag;
//   - with the decoder that keeps history, what a seek plays, on a fresh instance and on one
//     that has played the whole file, is exactly the whole decode's samples from the one at
//     the target on: in the last block at or before it whose payload was fed, the block's
//     stream time plus the samples into it, where the silence for time damage took before a
//     payload counts as the front of its block;
//   - at the end every host object the component took is released.
// The faults and the abort apply to the first session; the comparisons run in sessions of
// their own with the same file behaviour and nothing failing.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "component/component_services.h"
#include "component/flv_input.h"
#include "component/seek_start.h"
#include "component/seek_trim.h"
#include "demux/audio_packet.h"
#include "demux/numbers.h"
#include "fuzz/history_decoder.h"
#include "fuzz/session_control.h"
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

constexpr std::uint32_t samples_per_payload = 1152;
constexpr const char* fuzz_path = "fuzz://session.flv";
#ifndef OSTRANDEL_SMALL_TIME_MAP
// So that the small files fuzzed here are bisected like big ones.
constexpr std::uint64_t fuzz_walk_span = 64;
#endif

std::uint32_t fail_kinds_of(failing_calls selector) {
  constexpr std::uint32_t file_calls =
      call_mask(host_call::read) | call_mask(host_call::skip) | call_mask(host_call::seek) |
      call_mask(host_call::file_size) | call_mask(host_call::rewind) |
      call_mask(host_call::other_file);
  switch (selector) {
    case failing_calls::read:
      return call_mask(host_call::read);
    case failing_calls::skip:
      return call_mask(host_call::skip);
    case failing_calls::seek:
      return call_mask(host_call::seek);
    case failing_calls::file_size:
      return call_mask(host_call::file_size);
    case failing_calls::rewind:
      return call_mask(host_call::rewind);
    case failing_calls::file:
      return file_calls;
    case failing_calls::filesystem:
      return call_mask(host_call::filesystem);
    case failing_calls::registry:
      return call_mask(host_call::registry);
    case failing_calls::decoders:
      return call_mask(host_call::decoder_entry) | call_mask(host_call::decoder);
    case failing_calls::track_info:
      return call_mask(host_call::track_info);
    default:
      return every_call;
  }
}

// A packet decoder that outputs what the plan says and nothing else.
class rule_decoder final : public counted<rule_decoder, packet_decoder> {
  friend class counted<rule_decoder, packet_decoder>;

 public:
  rule_decoder(decoder_output mode, int silent) : mode_(mode), silent_(silent) {}

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void*, std::size_t, sample_block& out, abort_callback&) override {
    ++decodes_;
    std::uint32_t count = samples_per_payload, rate = 44100;
    if (mode_ == decoder_output::silent_first && decodes_ <= silent_) count = 0;
    if (mode_ == decoder_output::never) count = 0;
    if (mode_ == decoder_output::rates_0_and_1) rate = decodes_ & 1;
    float* samples = out.set_format(count, rate, 1);
    if (count) std::memset(samples, 0, count * sizeof(float));
  }
  void describe(track_info& info) override { info.set_tech_field("decoder", "rule"); }
  void reset() override {}

 private:
  ~rule_decoder() = default;
  decoder_output mode_;
  int silent_;
  int decodes_ = 0;
};

class rule_decoder_entry final : public counted<rule_decoder_entry, packet_decoder_entry> {
  friend class counted<rule_decoder_entry, packet_decoder_entry>;

 public:
  explicit rule_decoder_entry(const session_control& plan) : plan_(plan) {}

  bool accepts_setup(const guid&, std::uint32_t, const void*, std::size_t) override {
    return !plan_.entry_refuses;
  }
  void instantiate(service_ptr<packet_decoder>& out, bool, const guid&, std::uint32_t,
                   const void* setup, std::size_t size, abort_callback&) override {
    if (plan_.entry_makes_nothing) return;
    if (plan_.output == decoder_output::samples && size == sizeof(decoder_setup)) {
      out = make_history_decoder(static_cast<const decoder_setup*>(setup)->codec_id,
                                 samples_per_payload);
      return;
    }
    out = service_ptr<packet_decoder>(new rule_decoder(plan_.output, plan_.silent_payloads));
  }

 private:
  ~rule_decoder_entry() = default;
  const session_control& plan_;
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
  session(const std::uint8_t* data, std::size_t size, const session_control& plan)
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
    schedule_.failure = plan_.fault == host_fault::io        ? host_failure::io
                        : plan_.fault == host_fault::aborted ? host_failure::aborted
                                                             : host_failure::natural;
    schedule_.kinds = fail_kinds_of(plan_.fault_calls);
    schedule_.fail_at =
        plan_.fault != host_fault::none ? std::max<std::uint64_t>(1, plan_.fault_at) : 0;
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
    for (const seek_record& s : plan_.seeks) {
      if (!call(d, [&] { d.input->time_seekable(); })) return;
      if (!call(d, [&] { d.input->seek_to_time(s.seconds(), abort_); })) return;
      if (!decodes(d, s.decodes)) return;
      if (s.idle && !call(d, [&] { d.input->pass_idle(abort_); })) return;
      double delta = 0;
      if (s.bitrate && !call(d, [&] { d.input->running_bitrate(scheduled, delta); })) return;
    }
    play_to_end(d, nullptr);
  }

  // The comparisons, with nothing failing. The whole decode is the first play of an instance
  // of its own: start_playback does not reset the decoder, so a second play's first block
  // depends on the first play's last payload.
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
    const bool exact = plan_.output == decoder_output::samples;
    // Kept from run to run: a whole decode takes megabytes, new pages each time if made anew.
    static whole_decode whole;
    static std::vector<float> after_fresh, after_played;
    whole.samples.clear();
    whole.blocks.clear();
    std::vector<payload_print> first, second;
    if (!call(played, [&] { played.input->start_playback(0, 0, abort_); })) return;
    if (!play_to_end(played, &first, exact ? &whole : nullptr)) return;
    if (!call(played, [&] { played.input->start_playback(0, 0, abort_); })) return;
    if (!play_to_end(played, &second)) return;
    if (first != second) violation("two plays from the start gave different payloads");

    walked_tags walk;
    for (const seek_record& s : plan_.seeks) {
      instance<input_decoder> fresh;
      if (open(fresh) != outcome::result) violation("a second opening failed");
      if (!call(fresh, [&] { fresh.input->start_playback(0, 0, abort_); }))
        violation("playback started on one instance and not on another");
      std::uint64_t landed_fresh = 0, landed_played = 0;
      const first_after_seek a =
          seek_and_decode(fresh, s.seconds(), &landed_fresh, exact ? &after_fresh : nullptr);
      const first_after_seek b =
          seek_and_decode(played, s.seconds(), &landed_played, exact ? &after_played : nullptr);
      if (!(a == b)) violation("a seek gave another first payload after a full play");
      if (exact) {
        check_exact_seek(fresh, s.seconds(), a, after_fresh, whole);
        check_exact_seek(played, s.seconds(), b, after_played, whole);
      }
      if (a.seek != outcome::result || !walked_map(fresh) || !walked_map(played)) continue;
      std::uint64_t walked = 0;
      if (!walk_landing(walk, s.seconds(), walked)) continue;
      if (landed_fresh != walked || landed_played != walked)
        violation("a seek landed elsewhere than the walk from the start",
                  std::to_string(landed_fresh) + ", " + std::to_string(landed_played) + " for " +
                      std::to_string(walked));
    }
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
    else if (plan_.size == reported_size::larger)
      f->reported_size = real + plan_.size_delta();
    else if (plan_.size == reported_size::smaller)
      f->reported_size = real > plan_.size_delta() ? real - plan_.size_delta() : 0;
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
#ifndef OSTRANDEL_SMALL_TIME_MAP
      in.concrete().demuxer.map.walk_span = fuzz_walk_span;
#endif
      check_position(in);
    }
    return o;
  }

  // Runs one call on the instance; true when it ended with a result.
  template <class Interface, class F>
  bool call(instance<Interface>& in, F&& f) {
    reading_ = in.file;
    in.file->forget_reads();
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

  struct first_after_seek {
    outcome seek = outcome::result;
    outcome decode = outcome::result;
    bool any = false;
    payload_print first{0, 0};
    bool samples_taken = false;  // the samples after it, to compare with the whole decode
    bool operator==(const first_after_seek& o) const {
      return seek == o.seek && decode == o.decode && any == o.any && first == o.first;
    }
  };

  // Whether the instance's landings are compared with the walk from the start: always at the
  // small map sizes; else where its probes, if it took any, were walks (a file that reports no
  // size larger than the time map walks whole).
  static bool walked_map([[maybe_unused]] const instance<input_decoder>& d) {
#ifdef OSTRANDEL_SMALL_TIME_MAP
    return true;
#else
    const time_map& map = d.concrete().demuxer.map;
    return !map.usable || map.walked;
#endif
  }

  // Every audio tag of the stream the walk from the start meets, with its stream time, walked
  // once on an instance of its own for all the seeks.
  struct walked_tags {
    bool taken = false, whole = false;
    std::uint64_t first_tag = 0;
    std::uint32_t time_zero_ms = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> tags;  // stream time, record start
  };

  // The tag record the walk from the start lands on for `seconds`: the nearness rule over the
  // walk's tags (ties to the later tag, a time before the start where 0 lands).
  bool walk_landing(walked_tags& walk, double seconds, std::uint64_t& landing) {
    if (!walk.taken) {
      walk.taken = true;
      instance<input_decoder> o;
      if (open(o) != outcome::result) return false;
      flv_demuxer& d = o.concrete().demuxer;
      walk.time_zero_ms = d.stream.time_zero_ms;
      walk.first_tag = d.reader.data_offset();
      walk.whole = call(o, [&] {
        d.reader.rewind_to_first_tag(abort_);
        flv_tag t;
        while (d.reader.next(t, abort_)) {
          if (t.tag_type != tag_type_audio) continue;
          // As seeking does: another Enhanced FLV track's tag is no landing.
          if (!holds_stream_packets(d, t, abort_)) continue;
          walk.tags.emplace_back(t.timestamp, t.record_at);
        }
      });
    }
    if (!walk.whole) return false;
    double ms = seconds * 1000.0;
    if (!(ms >= 0.0)) ms = 0.0;
    ms = std::min(ms + walk.time_zero_ms, 4294967295.0);
    const auto target = static_cast<std::uint32_t>(double_to_int64(ms));
    landing = walk.first_tag;
    std::uint32_t before = 0;
    for (const auto& [timestamp, record_at] : walk.tags) {
      if (timestamp <= target) {
        landing = record_at;
        before = timestamp;
        continue;
      }
      if (timestamp - target <= target - before) landing = record_at;
      break;
    }
    return true;
  }

  // The seek and the first decode_next after it; given `after`, the first three payloads'
  // samples from it on, or all there are: where the decoder's state shows.
  first_after_seek seek_and_decode(instance<input_decoder>& d, double seconds,
                                   std::uint64_t* landed, std::vector<float>* after) {
    first_after_seek r;
    if (after) after->clear();
    reading_ = d.file;
    d.file->forget_reads();
    r.seek = contained([&] { d.input->seek_to_time(seconds, abort_); });
    reading_ = nullptr;
    check_position(d);
    // Where the seek landed, before the pre-roll the decoder is fed.
    *landed = d.concrete().decoder.landed_at();
    if (r.seek != outcome::result) return r;
    std::vector<payload_print> prints;
    prints_ = &prints;
    bool more = false;
    reading_ = d.file;
    d.file->forget_reads();
    r.decode = contained([&] { more = d.input->decode_next(block_, abort_); });
    reading_ = nullptr;
    prints_ = nullptr;
    check_position(d);
    r.any = !prints.empty();
    if (r.any) r.first = prints.front();
    if (!after || r.decode != outcome::result) return r;
    r.samples_taken = true;
    if (!more) return r;
    after->assign(block_.samples(),
                  block_.samples() + block_.sample_count() * block_.channel_count());
    r.samples_taken = decode_samples(d, after, nullptr, 3 * samples_per_payload);
    return r;
  }

  // What a play from the start gave: every sample, and where each payload's block begins,
  // with its tag's stream time and its rate. After damage a payload's samples come behind the
  // silence of the time it took, in blocks of silence alone and then one with the samples: one
  // block here.
  struct played_block {
    std::size_t first;
    std::uint32_t count, rate;  // the silence's samples included
    double stream_ms;           // its payload's, a ModEx offset included
    double grid_ms;             // where its stretch's frame grid starts
    std::uint32_t lead;         // the leading samples dropped from it (a pre-skip)
    std::uint32_t setups;       // the setup history's serial: which setup's stretch it is in
    std::uint32_t pre_skip;     // the pre-skips dropped up to its stretch (pre_skip_through)
    std::uint32_t silence;      // the samples of silence before the payload's
  };
  struct whole_decode {
    std::vector<float> samples;
    std::vector<played_block> blocks;
  };

  // decode_next until the end or until `enough` samples came, keeping the samples, given
  // `samples` (and, given `blocks`, each block's origin); false when a call failed.
  bool decode_samples(instance<input_decoder>& d, std::vector<float>* samples,
                      std::vector<played_block>* blocks, std::size_t enough = SIZE_MAX) {
    const std::size_t bound = bytes_.size() / 15 + 2;
    bool more = true;
    for (std::size_t i = 0; !samples || samples->size() < enough; ++i) {
      if (i > bound) violation("decode_next keeps answering true past the data");
      if (!call(d, [&] { more = d.input->decode_next(block_, abort_); })) return false;
      if (!more) return true;
      if (!samples) continue;
      const std::uint32_t n = block_.sample_count() * block_.channel_count();
      const auto silence = static_cast<std::uint32_t>(d.concrete().decoder.last_silence());
      if (blocks && !blocks->empty() && blocks->back().silence == blocks->back().count &&
          blocks->back().count != 0) {
        // The payload's samples, or more silence, after silence alone.
        blocks->back().count += block_.sample_count();
        blocks->back().silence += silence;
      } else if (blocks) {
        blocks->push_back({samples->size(), block_.sample_count(), block_.block_rate(),
                           d.concrete().decoder.last_tag_ms(), d.concrete().decoder.last_grid_ms(),
                           d.concrete().decoder.last_lead(), d.concrete().demuxer.setups.serial(),
                           pre_skip_through(d.concrete().demuxer.setups), silence});
      }
      samples->insert(samples->end(), block_.samples(), block_.samples() + n);
    }
    return true;
  }

  // decode_next until the end, keeping the payloads and, given `whole`, the samples and where
  // each block begins; false when a call failed.
  bool play_to_end(instance<input_decoder>& d, std::vector<payload_print>* prints,
                   whole_decode* whole = nullptr) {
    prints_ = prints;
    const bool ended = whole ? decode_samples(d, &whole->samples, &whole->blocks)
                             : decode_samples(d, nullptr, nullptr);
    prints_ = nullptr;
    return ended;
  }

  // Where the whole decode's sample at `target_ms` lies, as a seek finds it: from the last block
  // whose tag is at or before it (the first when there is none; on the frame grid, at or before
  // it less grid_reach_ms), or the first of the blocks of its stretch that share its time, on,
  // the first block that holds it, at the samples into it (samples_into, from its stretch's
  // grid as the whole decode's walk from the start laid it; a block that would start more than
  // grid_reach_ms before the one before it ended, in its stretch, follows it), to the nearest; a
  // payload lies its stretch's pre-skips (pre_skip_through) after its tag.
  // The silence for time damage took, at a block's front, lies before its payload's place by
  // its length: a target there is found by its time alone.
  static std::size_t sample_at(const whole_decode& whole, double target_ms,
                               const stream_description& stream) {
    const bool on_grid = frames_on_grid(stream.setup);
    const double zero_ms = stream.time_zero_ms;
    const std::uint32_t early_ms = on_grid ? stream.tags_early_ms : 0;
    const double choice_ms = on_grid ? target_ms - grid_reach_ms - early_ms : target_ms;
    std::size_t k = 0;
    for (std::size_t i = 0; i < whole.blocks.size(); ++i)
      if (whole.blocks[i].stream_ms <= choice_ms) k = i;
    while (k > 0 && whole.blocks[k - 1].stream_ms == whole.blocks[k].stream_ms &&
           whole.blocks[k - 1].setups == whole.blocks[k].setups)
      --k;
    bool carried = false;
    double carried_into = 0;
    for (const std::size_t from = k; k < whole.blocks.size(); ++k) {
      const played_block& b = whole.blocks[k];
      // A stretch whose decoder was made anew starts as a seek to it does: its first block
      // follows none of the stretch before.
      if (k > from && b.setups != whole.blocks[k - 1].setups) carried = false;
      const std::uint32_t count = b.count - b.silence;
      double into = samples_into(target_ms, b.stream_ms, zero_ms, b.grid_ms, count, b.lead, b.rate,
                                 on_grid, b.pre_skip, early_ms);
      // The silence for time damage took lies on the time line from where the payload before
      // ended there to this one's place: a target in it is found by its own time, and its
      // samples follow no block.
      const double in_silence = into + b.silence;
      if (b.silence && in_silence + 0.5 < b.silence)
        return b.first + (in_silence > 0 ? static_cast<std::size_t>(in_silence + 0.5) : 0);
      if (carried && carried_into < into - grid_reach_ms * b.rate / 1000.0) into = carried_into;
      if (into + 0.5 < count)
        return b.first + b.silence + (into > 0 ? static_cast<std::size_t>(into + 0.5) : 0);
      carried = true;
      carried_into = into - count;
    }
    return whole.samples.size();
  }

  // Where the whole decode's sample at `target_ms` lies when a seek replays the stream from its
  // start: the whole decode's sample round(target x rate) from time zero, at its first block's
  // rate.
  static std::size_t replayed_sample_at(const whole_decode& whole, double target_ms,
                                        const stream_description& stream) {
    if (whole.blocks.empty()) return whole.samples.size();
    std::uint64_t left = sample_number(target_ms - stream.time_zero_ms, whole.blocks[0].rate);
    for (std::size_t k = 0; k < whole.blocks.size(); ++k) {
      const played_block& b = whole.blocks[k];
      if (left < b.count) {
        const std::size_t end =
            k + 1 < whole.blocks.size() ? whole.blocks[k + 1].first : whole.samples.size();
        return b.first + static_cast<std::size_t>(left) * ((end - b.first) / b.count);
      }
      left -= b.count;
    }
    return whole.samples.size();
  }

  // What a seek played, against the whole decode from the target on; nothing to compare where
  // the seek or a decode_next after it failed.
  void check_exact_seek(const instance<input_decoder>& d, double seconds, const first_after_seek& r,
                        const std::vector<float>& after, const whole_decode& whole) const {
    if (!r.samples_taken) return;
    const stream_description& stream = d.concrete().demuxer.stream;
    const double target_ms = seek_target_ms(seconds, stream);
    const std::size_t from = replays_from_start(stream.setup, d.concrete().decoder.landed_at(),
                                                d.concrete().demuxer.reader.data_offset())
                                 ? replayed_sample_at(whole, target_ms, stream)
                                 : sample_at(whole, target_ms, stream);
    const std::size_t left = whole.samples.size() - from;
    const auto expected = whole.samples.begin() + static_cast<std::ptrdiff_t>(from);
    const auto differing = static_cast<std::size_t>(
        std::mismatch(after.begin(), after.end(), expected, whole.samples.end()).first -
        after.begin());
    if (after.size() > left || (after.size() < left && after.size() < 3 * samples_per_payload) ||
        differing != after.size())
      violation("after a seek the samples are not the whole decode's from the target on",
                std::to_string(seconds) + " s: " + std::to_string(after.size()) + " samples for " +
                    std::to_string(left) + " from sample " + std::to_string(from) +
                    ", the first differing " + std::to_string(differing));
  }

  // A payload must be the data of an audio tag record in the file, less its one audio header
  // byte (two for AAC), and end where one of the file's reads in this call ended; or lie inside the
  // data of an Enhanced FLV audio tag record that such a read covered (less, perhaps, the first
  // bytes the tag reader peeked).
  bool is_audio_payload_at(std::uint64_t start, std::uint64_t end, const void* p,
                           std::size_t n) const {
    if (end > bytes_.size() || end < n) return false;
    if (!n || std::memcmp(bytes_.data() + (end - n), p, n) == 0) {
      for (const std::uint64_t header_bytes : {1u, 2u}) {
        if (end < n + header_bytes + 11) continue;
        const std::uint8_t* tag = bytes_.data() + (end - n - header_bytes - 11);
        const std::uint32_t data_size = std::uint32_t{tag[1]} << 16 | tag[2] << 8 | tag[3];
        if ((tag[0] & 0x1F) == 8 && data_size == n + header_bytes) return true;
      }
    }
    for (std::uint64_t peeked = 0; peeked <= duration_probe_bytes; ++peeked) {
      if (start < peeked + 11 || start - peeked >= end) continue;
      const std::uint64_t data_at = start - peeked;
      const std::uint8_t* tag = bytes_.data() + (data_at - 11);
      const std::uint32_t data_size = std::uint32_t{tag[1]} << 16 | tag[2] << 8 | tag[3];
      if ((tag[0] & 0x1F) != 8 || data_at + data_size != end || (bytes_[data_at] >> 4) != 9)
        continue;
      const std::uint8_t* data = bytes_.data() + data_at;
      const auto* payload = static_cast<const std::uint8_t*>(p);
      if (std::search(data, data + data_size, payload, payload + n) != data + data_size)
        return true;
    }
    return false;
  }

  void on_payload(const void* p, std::size_t n) {
    const scheduled_file* from = reading_ ? reading_ : opening_ ? last_file_ : nullptr;
    if (!from) violation("a decoder was handed a payload outside any call");
    const scheduled_file& f = *from;
    bool found = false;
    // The packet reader reads a tag's data with the next record's header after it (its first
    // bytes where the file ends within it, or where a short read ended, which it takes as the
    // end of the data as it takes every short read).
    for (auto r = f.kept_reads.rbegin(); r != f.kept_reads.rend() && !found; ++r) {
      const std::uint64_t end = r->offset + r->count;
      const bool cut = end == bytes_.size() || (f.read_limit && r->count == f.read_limit);
      for (std::uint64_t after = 0; after <= 15 && after <= r->count && !found; ++after)
        if (after == 0 || after == 15 || cut)
          found = is_audio_payload_at(r->offset, end - after, p, n);
    }
    if (!found) violation("a payload is not an audio tag's data where a read ended");
    if (prints_) prints_->push_back({n, crc32(p, n)});
  }

  bool in_file(std::string_view text) const {
    if (text.empty()) return true;
    const std::string_view all(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    return all.find(text) != std::string_view::npos;
  }

  // A number's text: decimal digits, or beyond the 64-bit range "nan", "inf", "-inf" or a
  // shortest decimal text that reads back whole as a double ("1e+300").
  static bool number_text(const std::string& t) {
    if (t == "nan" || t == "inf" || t == "-inf") return true;
    std::size_t i = t[0] == '-' ? 1 : 0;
    if (i >= t.size()) return false;
    bool digits = true;
    for (std::size_t k = i; k < t.size(); ++k)
      digits = digits && t[k] >= '0' && t[k] <= '9';
    if (digits) return true;
    double v;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() &&
           !(v >= -9223372036854775808.0 && v < 9223372036854775808.0);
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
  const session_control& plan_;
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
  const session_control plan = decode_control(data, size);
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
