#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "demux/flv_demuxer.h"
#include "tests/support/demuxer_fixture.h"

namespace ostrandel::bench {

// 5 MB to 5 GB by tens, so that a cost's growth with the file shows. The smallest comes first:
// the test command runs each benchmark at it once.
inline void file_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t size : {5'000'000LL, 50'000'000LL, 500'000'000LL, 5'000'000'000LL})
    b->Arg(size);
}

// A demuxer on `f` as an opening leaves it before the first tag, with its seek index.
inline void place_demuxer(flv_demuxer& d, file& f, std::int32_t sound_format,
                          abort_callback& abort) {
  d.reader.attach(&f);
  f.rewind(abort);
  testing::place_after_header(d, sound_format, abort);
  d.index.allocate_slots(static_cast<std::uint32_t>((f.file_size(abort) >> seek_slot_shift) + 2));
}

}  // namespace ostrandel::bench
