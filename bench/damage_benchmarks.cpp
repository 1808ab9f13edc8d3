// Playing as the player plays (opened, so that the reader tells the stream's tags from others),
// and what damage costs: playing into a gigabyte of zeros, seeking across a zero-filled hole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "bench/file_sizes.h"
#include "bench/null_decoder.h"
#include "bench/synthetic_flv_file.h"
#include "demux/audio_packet.h"
#include "demux/seek.h"
#include "demux/tag_reader.h"
#include "host/counted.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/test_host.h"

namespace ostrandel::bench {
namespace {

// Another file with the bytes of [from, to) read as zeros, as a preallocating download leaves
// a hole.
class holed_file final : public counted<holed_file, file> {
 public:
  // The range is half-open. offset_ starts at 0 whatever the position of `inner`, so `inner` must
  // stand at its start, or this file be rewound or sought, before the first read.
  holed_file(service_ptr<file> inner, std::uint64_t from, std::uint64_t to)
      : inner_(std::move(inner)), from_(from), to_(to) {}

  std::uint32_t read(void* buffer, std::uint32_t count, abort_callback& abort) override {
    const std::uint32_t got = inner_->read(buffer, count, abort);
    // The part of this read inside the hole, measured by the bytes delivered and not those asked
    // for, so that a short read clears nothing beyond them. With the hole from 1,000,000, a read
    // of 4,096 bytes at 998,000 gives start 1,000,000 and end 1,002,096: 2,096 zeros from index
    // 2,000 of the buffer.
    const std::uint64_t start = std::max(offset_, from_), end = std::min(offset_ + got, to_);
    if (start < end)
      std::memset(static_cast<std::uint8_t*>(buffer) + (start - offset_), 0, end - start);
    offset_ += got;
    return got;
  }
  std::uint64_t skip(std::uint64_t count, abort_callback& abort) override {
    // Advances by what the inner file really skipped; otherwise the hole would shift against the
    // data.
    const std::uint64_t n = inner_->skip(count, abort);
    offset_ += n;
    return n;
  }
  std::uint64_t file_size(abort_callback& abort) override { return inner_->file_size(abort); }
  void seek(std::uint64_t offset, abort_callback& abort) override {
    inner_->seek(offset, abort);
    offset_ = offset;
  }
  bool is_seekable() override { return true; }
  void rewind(abort_callback& abort) override { seek(0, abort); }
  std::uint64_t modified_time(abort_callback&) override { return 0; }
  void idle(abort_callback&) override {}

 private:
  service_ptr<file> inner_;
  std::uint64_t from_, to_, offset_ = 0;
};

// An input opened for decoding with the null decoder, ready to be played or sought. Members are
// destroyed in reverse order, so the input goes before the host it was opened under.
struct opened {
  testing::test_host host;
  testing::opened_input d;
  abort_callback_none abort;

  explicit opened(file& f) {
    // The entry must be registered before the open, which needs a decoder for the audio.
    host.add(service_ptr<packet_decoder_entry>(null_decoder_entry::make().get()));
    testing::open_at(d, &f, "synthetic.flv", open_reason_decode);
  }
  // Extracts the audio payloads from the first tag to the end and returns their number. The rewind
  // lets one opened input be played again on each pass.
  std::uint64_t play() {
    d.reader.rewind_to_first_tag(abort);
    const std::uint8_t* data;
    std::uint32_t size;
    std::uint64_t payloads = 0;
    while (next_audio_packet(d, data, size, abort)) {
      benchmark::DoNotOptimize(data);
      ++payloads;
    }
    return payloads;
  }
};

void play_opened(benchmark::State& state) {
  const auto file = synthetic_flv_file::make(static_cast<std::uint64_t>(state.range(0)));
  opened o(*file);
  for (auto _ : state)
    if (o.play() != file->audio_tag_count()) state.SkipWithError("the walk missed payloads");
  state.SetItemsProcessed(static_cast<std::int64_t>(file->audio_tag_count()) * state.iterations());
  state.SetLabel("items: payloads");
}
BENCHMARK(play_opened)->Apply(file_sizes)->Unit(benchmark::kMillisecond);

// A gigabyte of zeros from 1 MB on: the search gives up after its bound and the stream ends.
void play_into_zeros(benchmark::State& state) {
  const std::uint64_t zeros = static_cast<std::uint64_t>(state.range(0));
  // The extra 2,000,000 bytes put real tags on both sides of the hole: 1,000,000 bytes before it
  // and nearly as many after it, as the size is rounded down to whole groups.
  const auto inner = synthetic_flv_file::make(zeros + 2'000'000);
  service_ptr<holed_file> file(new holed_file(inner.get(), 1'000'000, 1'000'000 + zeros));
  opened o(*file);
  for (auto _ : state)
    benchmark::DoNotOptimize(o.play());
  state.SetLabel("a bounded search, then the end");
}
BENCHMARK(play_into_zeros)->Arg(1 << 30)->Unit(benchmark::kMillisecond);

// A cold seek to 90 % across a zero-filled hole at 50 %.
void seek_across_hole(benchmark::State& state) {
  const std::uint64_t hole = static_cast<std::uint64_t>(state.range(0));
  const auto inner = synthetic_flv_file::make(50'000'000);
  service_ptr<holed_file> file(new holed_file(inner.get(), 25'000'000, 25'000'000 + hole));
  for (auto _ : state) {
    state.PauseTiming();
    // A new input for each pass keeps the seek cold, since an earlier one would bring the index
    // its seek had filled. Opening and destroying it are kept out of the timing.
    auto o = std::make_unique<opened>(*file);
    state.ResumeTiming();
    seek_demuxer(o->d, inner->duration_seconds() * 0.9, o->abort);
    state.PauseTiming();
    // The hole covers 25,000,000 to 26,048,576 and the target lies near 45,000,000. The limit
    // between them tells a seek that crossed the hole from one that stopped at it, without asking
    // for an exact tag.
    if (o->d.reader.next_tag_at() < 40'000'000)
      state.SkipWithError("the seek landed before the target");
    o.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(seek_across_hole)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrandel::bench
