// Seeking to 90 % of the file: cold, on a file just opened (the index empty, so that the time
// map is built and the seek bisects), and warm, after a walk to the end has filled the index;
// and the length from the tags, which probes the file for its time line.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/file_sizes.h"
#include "bench/null_decoder.h"
#include "bench/synthetic_flv_file.h"
#include "demux/seek.h"
#include "demux/stream_length.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/test_host.h"

namespace ostrandel::bench {
namespace {

constexpr double target_fraction = 0.9;

// The target's tag must come after nine tenths of the file's bytes, less one group.
void check_landing(benchmark::State& state, const flv_demuxer& d, const synthetic_flv_file& f) {
  const double landed = static_cast<double>(d.reader.next_tag_at()) / static_cast<double>(f.size());
  if (landed < target_fraction - 0.01 || landed > target_fraction + 0.01)
    state.SkipWithError("the seek landed elsewhere");
}

void seek_cold(benchmark::State& state) {
  const auto file = synthetic_flv_file::make(static_cast<std::uint64_t>(state.range(0)));
  testing::test_host host;
  host.add(service_ptr<packet_decoder_entry>(null_decoder_entry::make().get()));
  abort_callback_none abort;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<testing::opened_input>();
    testing::open_at(*d, file.get(), "synthetic.flv", open_reason_decode);
    const std::uint64_t before = file->bytes_read;
    state.ResumeTiming();
    seek_demuxer(*d, file->duration_seconds() * target_fraction, abort);
    state.PauseTiming();
    bytes += file->bytes_read - before;
    check_landing(state, *d, *file);
    d.reset();
    state.ResumeTiming();
  }
  state.counters["KiB_read"] =
      benchmark::Counter(static_cast<double>(bytes) / 1024, benchmark::Counter::kAvgIterations);
}
BENCHMARK(seek_cold)->Apply(file_sizes)->Unit(benchmark::kMicrosecond);

void seek_warm(benchmark::State& state) {
  const auto file = synthetic_flv_file::make(static_cast<std::uint64_t>(state.range(0)));
  testing::test_host host;
  host.add(service_ptr<packet_decoder_entry>(null_decoder_entry::make().get()));
  abort_callback_none abort;
  testing::opened_input d;
  testing::open_at(d, file.get(), "synthetic.flv", open_reason_decode);
  seek_demuxer(d, file->duration_seconds() * 2, abort);  // walks to the end, filling the index
  for (auto _ : state)
    seek_demuxer(d, file->duration_seconds() * target_fraction, abort);
  check_landing(state, d, *file);
}
BENCHMARK(seek_warm)->Apply(file_sizes)->Unit(benchmark::kMicrosecond);

void length_by_probes(benchmark::State& state) {
  const auto file = synthetic_flv_file::make(static_cast<std::uint64_t>(state.range(0)));
  testing::test_host host;
  host.add(service_ptr<packet_decoder_entry>(null_decoder_entry::make().get()));
  abort_callback_none abort;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<testing::opened_input>();
    testing::open_at(*d, file.get(), "synthetic.flv", open_reason_info_read);
    const std::uint64_t before = file->bytes_read;
    state.ResumeTiming();
    const double length = length_from_tags(*d, abort);
    state.PauseTiming();
    bytes += file->bytes_read - before;
    if (std::fabs(length - file->duration_seconds()) > 0.1) state.SkipWithError("wrong length");
    d.reset();
    state.ResumeTiming();
  }
  state.counters["KiB_read"] =
      benchmark::Counter(static_cast<double>(bytes) / 1024, benchmark::Counter::kAvgIterations);
}
BENCHMARK(length_by_probes)->Apply(file_sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrandel::bench
