// Opening a file for its track information, as the player does for every file it lists.
#include <benchmark/benchmark.h>

#include "bench/counting_track_info.h"
#include "bench/file_sizes.h"
#include "bench/null_decoder.h"
#include "bench/synthetic_flv_file.h"
#include "demux/script_data.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/test_host.h"

namespace ostrandel::bench {
namespace {

void open_and_track_info(benchmark::State& state) {
  const auto file = synthetic_flv_file::make(static_cast<std::uint64_t>(state.range(0)));
  testing::test_host host;
  host.add(service_ptr<packet_decoder_entry>(null_decoder_entry::make().get()));
  std::uint32_t index_slots = 0;
  for (auto _ : state) {
    testing::opened_input d;
    testing::open_at(d, file.get(), "synthetic.flv", open_reason_info_read);
    counting_track_info info;
    parse_script_metadata(d, info);
    if (d.decoder) d.decoder.get().describe(info);
    if (info.fields == 0 || info.track_length() <= 0) state.SkipWithError("no track information");
    index_slots = d.index.size();
  }
  state.SetItemsProcessed(state.iterations());
  // What an open instance holds grows with the file through its seek index alone.
  state.counters["index_KiB"] = index_slots * sizeof(seek_index_entry) / 1024.0;
  state.SetLabel("items: files");
}
BENCHMARK(open_and_track_info)->Apply(file_sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrandel::bench
