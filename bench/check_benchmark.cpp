// The check of a whole file: the same tag headers as a walk, told to an observer, then the
// lengths compared. Beside tag_headers, it shows what the observer and the check add.
#include <benchmark/benchmark.h>

#include "bench/file_sizes.h"
#include "bench/null_decoder.h"
#include "bench/synthetic_flv_file.h"
#include "component/file_check.h"
#include "tests/support/test_host.h"

namespace ostrandel::bench {
namespace {

class counting_receiver final : public check_receiver {
 public:
  std::uint64_t findings = 0;
  void finding(const check_finding&) override { ++findings; }
  void omitted(const char*, std::size_t, std::uint64_t) override {}
  void length(double, std::uint32_t) override {}
  void progress(std::uint64_t, std::uint64_t) override {}
};

void whole_file_check(benchmark::State& state) {
  const auto file = synthetic_flv_file::make(static_cast<std::uint64_t>(state.range(0)));
  testing::test_host host;
  host.add(service_ptr<packet_decoder_entry>(null_decoder_entry::make().get()));
  abort_callback_none abort;
  for (auto _ : state) {
    file->rewind(abort);
    counting_receiver out;
    check_stream(file.get(), check_whole_file, out, abort);
    // The synthetic file is clean.
    if (out.findings != 0) state.SkipWithError("a clean file had findings");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(file->tag_count()) * state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(file->size()) * state.iterations());
  state.SetLabel("items: tag headers; bytes: of the file");
}
BENCHMARK(whole_file_check)->Apply(file_sizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrandel::bench
