// A throw at every host call: a player's whole session on real files (opened by path through
// the player's file system, the info read, playback, three seeks, playback to the end), first
// counting the host calls it makes, then once for each of them with that call raising what
// such a call raises in a player. Every run ends in one of the contract's exceptions or
// completes, hands the decoder what the clean run handed it up to there, and leaves nothing
// held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "component/component_services.h"
#include "player/crc32.h"
#include "tests/support/disk_file.h"
#include "tests/support/memory_sample_block.h"
#include "tests/support/recording_track_info.h"
#include "tests/support/reference_tools.h"
#include "tests/support/scheduled_host.h"
#include "tests/support/scripted_decoder.h"
#include "tests/support/test_host.h"

namespace ostrandel::testing {
namespace {

struct payload_print {
  bool primed;
  std::size_t size;
  std::uint32_t crc;
  bool operator==(const payload_print&) const = default;
};

struct session_result {
  std::optional<std::string> failure;  // the exception's text, when one ended the session
  bool foreign_exception = false;      // one that is not the contract's
  std::vector<payload_print> payloads;
  std::uint64_t calls = 0;  // host calls made
  std::string calls_by_kind;
  bool fired = false;  // the scheduled call came and raised
  int left_held = 0;   // files and decoders not released at the end
  int decoder_references = 0;
};

void play(input_decoder& d, int count, abort_callback& abort) {
  memory_sample_block block;
  recording_track_info bitrate;
  for (int i = 0; (count < 0 || i < count) && d.decode_next(block, abort); ++i) {
    double delta = 0;
    d.running_bitrate(bitrate, delta);
  }
}

void session_steps(const std::string& path, fault_schedule& schedule, abort_callback& abort) {
  input_entry& entry = flv_input_entry();
  {
    service_ptr<input_info_reader> info;
    entry.open_info_reader(info, nullptr, path.c_str(), abort);
    recording_track_info record;
    scheduled_track_info track(record, schedule);
    info->fill_track_info(0, track, abort);
    info->file_stats(abort);
  }
  service_ptr<input_decoder> d;
  entry.open_decoder(d, nullptr, path.c_str(), abort);
  recording_track_info record;
  scheduled_track_info track(record, schedule);
  d->fill_track_info(0, track, abort);
  d->start_playback(0, 0, abort);
  play(*d, 12, abort);
  for (double seconds : {1.2, 0.3, 1.9}) {
    d->time_seekable();
    d->seek_to_time(seconds, abort);
    play(*d, 4, abort);
  }
  d->pass_idle(abort);
  play(*d, -1, abort);
}

session_result run_session(const std::string& path, std::uint64_t fail_at) {
  session_result r;
  fault_schedule schedule;
  schedule.fail_at = fail_at;
  auto decoders = scripted_decoder_entry::make();
  // One block a payload, so that playback goes payload by payload.
  decoders->decoder->outputs.assign(100000, scripted_output{1152, 44100});
  {
    test_host host;
    scheduled_registry registry(host, schedule);
    auto entry =
        scheduled_decoder_entry::make(service_ptr<packet_decoder_entry>(decoders.get()), schedule);
    entry->observe = [&](bool primed, const void* data, std::size_t size) {
      r.payloads.push_back({primed, size, crc32(data, size)});
    };
    host.add(service_ptr<packet_decoder_entry>(entry.get()));
    auto files = scheduled_filesystem::make(
        path,
        [&] {
          return service_ptr<file>(
              scheduled_file::make(service_ptr<file>(disk_file::open(path).get()), schedule).get());
        },
        schedule);
    host.add(service_ptr<filesystem>(files.get()));
    abort_callback_none abort;
    try {
      session_steps(path, schedule, abort);
    } catch (const exception_io& e) {
      r.failure = e.what();
    } catch (const exception_aborted& e) {
      r.failure = e.what();
    } catch (const std::bad_alloc& e) {
      r.failure = e.what();
    } catch (...) {
      r.foreign_exception = true;
    }
    r.calls = schedule.counted;
    r.fired = schedule.fired;
    for (int k = 0; k < host_call_kinds; ++k)
      if (schedule.calls[k])
        r.calls_by_kind += std::string(r.calls_by_kind.empty() ? "" : ", ") +
                           host_call_name(static_cast<host_call>(k)) + " " +
                           std::to_string(schedule.calls[k]);
  }
  r.left_held = schedule.live_objects;
  r.decoder_references = decoders->decoder->references();
  return r;
}

bool is_prefix(const std::vector<payload_print>& part, const std::vector<payload_print>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(ffmpeg_host_faults, every_host_call_of_a_session_can_raise) {
  const struct {
    const char* name;
    const char* arguments;
  } files[] = {
      {"faults_mp3.flv",
       "-f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame -ar 44100 -ac 2 -b:a 128k"},
      {"faults_aac.flv", "-f lavfi -i sine=frequency=440:duration=2 -c:a aac -ar 44100 -ac 2"},
      {"faults_pcm.flv",
       "-f lavfi -i sine=frequency=440:duration=2 -c:a pcm_s16le -ar 22050 -ac 1"},
      {"faults_mp3_video.flv",
       "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i testsrc=size=64x48:rate=10:"
       "duration=2 -c:v flv1 -c:a libmp3lame -ar 22050 -ac 1"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = make_with_ffmpeg(f.name, f.arguments);
    const session_result clean = run_session(path, 0);
    ASSERT_FALSE(clean.failure) << *clean.failure;
    ASSERT_FALSE(clean.foreign_exception);
    ASSERT_GT(clean.payloads.size(), 20u);
    ASSERT_EQ(clean.left_held, 0);
    ASSERT_GT(clean.calls, 100u);

    std::uint64_t completed = 0;
    for (std::uint64_t at = 1; at <= clean.calls; ++at) {
      const session_result r = run_session(path, at);
      SCOPED_TRACE(::testing::Message() << "call " << at << " of " << clean.calls);
      ASSERT_TRUE(r.fired);
      ASSERT_FALSE(r.foreign_exception);
      ASSERT_TRUE(is_prefix(r.payloads, clean.payloads));
      ASSERT_EQ(r.left_held, 0);
      ASSERT_EQ(r.decoder_references, 1);
      if (!r.failure) ++completed;
    }
    std::printf("%s: %llu host calls in a session (%s); %llu runs completed past their failure\n",
                f.name, static_cast<unsigned long long>(clean.calls), clean.calls_by_kind.c_str(),
                static_cast<unsigned long long>(completed));
  }
}

}  // namespace
}  // namespace ostrandel::testing
