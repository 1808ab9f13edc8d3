// Any bytes as an FLV file, through everything the player can ask of an instance: opening,
// track information, playback, seeking; then through the check of a whole file. Nothing may
// crash, hang or read out of bounds; the only way out of a call is a result or one of the
// contract's exceptions. The check's findings lie inside the file, in the order of their
// offsets, within the limit listed per code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "component/file_check.h"
#include "component/flv_input.h"
#include "tests/support/memory_file.h"
#include "tests/support/memory_sample_block.h"
#include "tests/support/recording_track_info.h"
#include "tests/support/scripted_decoder.h"
#include "tests/support/test_host.h"

namespace ostrandel::testing {
namespace {

template <class F>
void contained(F&& f) {
  try {
    f();
  } catch (const exception_io&) {
  } catch (const exception_aborted&) {
  } catch (const std::bad_alloc&) {
  }
}

[[noreturn]] void violation(const char* what) {
  std::fprintf(stderr, "check: %s\n", what);
  std::abort();
}

class checking_receiver final : public check_receiver {
 public:
  explicit checking_receiver(std::uint64_t size) : size_(size) {}

  void finding(const check_finding& f) override {
    if (f.offset > size_) violation("a finding lies past the end of the file");
    if (f.offset < last_offset_) violation("findings are out of the order of their offsets");
    last_offset_ = f.offset;
    if (f.level > check_level_error) violation("a finding has no level");
    if (f.field_count > 3 || f.message_length == 0) violation("a finding is malformed");
    if (++listed_[std::string(f.code, f.code_length)] > findings_listed_per_code)
      violation("more findings of one code than the limit are listed");
  }
  void omitted(const char*, std::size_t, std::uint64_t count) override {
    if (count == 0) violation("nothing omitted is counted");
  }
  void length(double, std::uint32_t source) override {
    if (source > length_source_tags) violation("a length from nowhere");
  }
  void progress(std::uint64_t done, std::uint64_t) override {
    if (done > size_) violation("progress past the end of the file");
  }

 private:
  std::uint64_t size_;
  std::uint64_t last_offset_ = 0;
  std::map<std::string, std::uint32_t> listed_;
};

void check_whole(const std::uint8_t* data, std::size_t size, std::uint8_t mode,
                 abort_callback& abort) {
  for (const std::uint32_t depth : {check_whole_file, check_opening}) {
    auto file = memory_file::make(std::vector<std::uint8_t>(data, data + size));
    file->seekable = (mode & 1) == 0;
    file->size_known = (mode & 2) == 0;
    checking_receiver out(size);
    contained([&] { check_stream(file.get(), depth, out, abort); });
  }
}

void exercise(const std::uint8_t* data, std::size_t size) {
  auto entry = scripted_decoder_entry::make();
  test_host host;
  host.add(service_ptr<packet_decoder_entry>(entry.get()));
  abort_callback_none abort;

  auto file = memory_file::make(std::vector<std::uint8_t>(data, data + size));
  // The last byte also picks how the file behaves: seekable or not, size known or not.
  const std::uint8_t mode = size ? data[size - 1] : 0;
  file->seekable = (mode & 1) == 0;
  file->size_known = (mode & 2) == 0;

  check_whole(data, size, mode, abort);

  service_ptr<input_decoder> input;
  contained([&] {
    create_input<flv_input_decoder>(input, file.get(), "fuzz.flv", open_reason_decode, abort);
  });
  if (!input) return;

  recording_track_info info;
  contained([&] { input->fill_track_info(0, info, abort); });
  // A stream (it cannot seek, its size is unknown) has no length, whatever its script says.
  if ((mode & 3) == 3 && info.length != 0) violation("a stream has a length");
  entry->decoder->outputs.assign(8, scripted_output{1024, 44100});
  contained([&] {
    input->start_playback(0, 0, abort);
    memory_sample_block block;
    for (int i = 0; i < 64 && input->decode_next(block, abort); ++i) {
      // Script tags met while playing: each change told once, with something in it, at a time
      // that is not before the block.
      recording_track_info news;
      double delta = -1;
      if (input->running_track_info(news, delta)) {
        if (news.calls.empty()) violation("a change of track information that changes nothing");
        if (!(delta >= 0) || delta > 4294967.296) violation("a change at no time of the block");
        if (input->running_track_info(news, delta)) violation("a change told twice");
      }
    }
    double delta = 0;
    input->running_bitrate(info, delta);
    const double targets[] = {0.0, 0.5, 1e9, -1.0, static_cast<double>(mode) * 0.013};
    for (double t : targets) {
      input->seek_to_time(t, abort);
      input->decode_next(block, abort);
    }
  });
}

}  // namespace
}  // namespace ostrandel::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ostrandel::testing::exercise(data, size);
  return 0;
}
