// The AMF0 parser on an onMetaData as keyframe-indexing tools write it: the usual fields and a
// keyframes object with 10,000 file positions and times.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/counting_track_info.h"
#include "demux/flv_demuxer.h"
#include "demux/script_data.h"
#include "tests/support/flv_builder.h"

namespace ostrandel::bench {
namespace {

using testing::bytes;
using testing::operator+;
namespace amf = testing::amf;

// Builds an AMF0 strict array: marker 10, a 32-bit big-endian count, then `count` numbers.
// strict_numbers(10000, 0, 0.08) holds 0, 0.08 and so on up to 799.92.
bytes strict_numbers(std::int64_t count, double first, double step) {
  bytes out = bytes{10} + testing::be32(static_cast<std::uint32_t>(count));
  // Each value is computed from i instead of being added up, so rounding errors do not grow along
  // the array.
  for (std::int64_t i = 0; i < count; ++i)
    out = std::move(out) + amf::number(first + step * static_cast<double>(i));
  return out;
}

bytes metadata(std::int64_t keyframes) {
  using amf::prop;
  // Marker 3 opens a plain object, in which keys and values alternate until amf::end() closes it.
  const bytes index = bytes{3} + amf::key("filepositions") + strict_numbers(keyframes, 13, 31620) +
                      amf::key("times") + strict_numbers(keyframes, 0, 0.08) + amf::end();
  return amf::script(amf::ecma({
      prop("duration", amf::number(static_cast<double>(keyframes) * 0.08)),
      prop("width", amf::number(640)),
      prop("height", amf::number(360)),
      prop("framerate", amf::number(25)),
      prop("videocodecid", amf::number(2)),
      prop("audiosamplerate", amf::number(44100)),
      prop("stereo", amf::boolean(1)),
      prop("audiocodecid", amf::number(2)),
      prop("encoder", amf::string("Lavf59.27.100")),
      prop("hasKeyframes", amf::boolean(1)),
      amf::key("keyframes") + index,
  }));
}

void amf0_keyframes(benchmark::State& state) {
  const bytes script = metadata(state.range(0));
  flv_demuxer d;
  // The demuxer takes ownership of the block through reset, so it gets a copy of its own and not
  // the storage of `script`. The end pointer is derived from the new block and must be set after
  // this.
  d.script.data.reset(static_cast<std::uint8_t*>(heap::allocate(script.size())));
  std::memcpy(d.script.data.get(), script.data(), script.size());
  d.script.end = d.script.data.get() + script.size();
  for (auto _ : state) {
    // A new info for each pass starts at length 0, so the check below proves that this parse found
    // the duration, not an earlier one.
    counting_track_info info;
    parse_script_metadata(d, info);
    if (info.track_length() <= 0) state.SkipWithError("no duration parsed");
    benchmark::DoNotOptimize(info.fields);
  }
  // An entry is one position and one time: 10,000 items stand for 20,000 array numbers.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(script.size()));
  state.SetLabel("items: keyframe entries");
}
BENCHMARK(amf0_keyframes)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrandel::bench
