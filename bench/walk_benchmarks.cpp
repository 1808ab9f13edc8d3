// Walking a file: tag headers alone, then the audio payloads as playback extracts them.
#include <benchmark/benchmark.h>

#include "bench/file_sizes.h"
#include "bench/synthetic_flv_file.h"
#include "demux/audio_packet.h"
#include "demux/tag_reader.h"

namespace ostrandel::bench {
namespace {

// Reads the tag headers with a demuxer placed directly behind the file header, so neither an
// opening nor a decoder takes part.
void tag_headers(benchmark::State& state) {
  const auto file = synthetic_flv_file::make(static_cast<std::uint64_t>(state.range(0)));
  abort_callback_none abort;
  std::uint64_t tags = 0;
  for (auto _ : state) {
    flv_demuxer d;
    // Also rewinds the file, which the pass before left at its end. The demuxer is new each time,
    // so placing it and allocating its index slots are part of the measured time.
    place_demuxer(d, *file, sound_format_mp3, abort);
    flv_tag h;
    std::uint64_t walked = 0;
    while (d.reader.next(h, abort))
      ++walked;
    // The script tag counts too: 159 groups make 1 + 159 * 5 = 796 tags.
    if (walked != file->tag_count()) state.SkipWithError("the walk missed tags");
    tags += walked;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(tags));
  state.SetBytesProcessed(static_cast<std::int64_t>(file->size()) * state.iterations());
  state.SetLabel("items: tag headers; bytes: of the file");
}
BENCHMARK(tag_headers)->Apply(file_sizes)->Unit(benchmark::kMillisecond);

// The same walk through next_audio_packet, which hands out audio payloads only: 159 groups give
// 477.
void audio_payloads(benchmark::State& state) {
  const auto file = synthetic_flv_file::make(static_cast<std::uint64_t>(state.range(0)));
  abort_callback_none abort;
  std::uint64_t packets = 0, payload_bytes = 0;
  for (auto _ : state) {
    flv_demuxer d;
    place_demuxer(d, *file, sound_format_mp3, abort);
    const std::uint8_t* data;
    std::uint32_t size;
    std::uint64_t walked = 0;
    while (next_audio_packet(d, data, size, abort)) {
      benchmark::DoNotOptimize(data);
      // Sums the payload sizes as delivered, so the byte rate is that of the extracted audio and
      // leaves out the video passed over.
      payload_bytes += size;
      ++walked;
    }
    if (walked != file->audio_tag_count()) state.SkipWithError("the walk missed payloads");
    packets += walked;
  }
  // The total already covers all passes and must not be multiplied by the iterations.
  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
  state.SetBytesProcessed(static_cast<std::int64_t>(payload_bytes));
  state.SetLabel("items: payloads; bytes: of payloads");
}
BENCHMARK(audio_payloads)->Apply(file_sizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrandel::bench
