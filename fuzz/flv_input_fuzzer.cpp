// Any bytes as an FLV file, through everything the player can ask of an instance: opening,
// track information, playback, seeking. Nothing may crash, hang or read out of bounds; the
// only way out of a call is a result or one of the contract's exceptions.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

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

  service_ptr<input_decoder> input;
  contained([&] {
    create_input<flv_input_decoder>(input, file.get(), "fuzz.flv", open_reason_decode, abort);
  });
  if (!input) return;

  recording_track_info info;
  contained([&] { input->fill_track_info(0, info, abort); });
  entry->decoder->outputs.assign(8, scripted_output{1024, 44100});
  contained([&] {
    input->start_playback(0, 0, abort);
    memory_sample_block block;
    for (int i = 0; i < 64 && input->decode_next(block, abort); ++i) {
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
