/*
 * Logs what a decoder is fed instead of decoding it: `decode` appends the payload's size, CRC-32
 * and current pre-roll flag to a trace, then outputs a block of silence. The entry hands the same
 * trace to the decoders it creates, so their payloads end up in one list in call order. The flag
 * comes in through `set_property`, sticks from payload to payload and is cleared by `reset`.
 */
#include "player/tracing_decoder.h"

#include <algorithm>

#include "player/crc32.h"
#include "player/decoder_entry.h"

namespace ostrandel {
namespace {

// A rate and channel count for the silence, when the record gives none.
constexpr std::uint32_t fallback_rate = 44100;

class tracing_decoder final : public counted<tracing_decoder, packet_decoder> {
 public:
  tracing_decoder(const decoder_setup& setup, std::shared_ptr<payload_trace> trace)
      : rate_(setup.sample_rate ? setup.sample_rate : fallback_rate),
        channels_(std::max<std::uint32_t>(setup.channels, 1)),
        trace_(std::move(trace)) {}

  std::int64_t set_property(const guid& type, std::int64_t value, const void*,
                            std::size_t) override {
    if (type != decoder_property_pre_roll) return 0;
    pre_roll_ = value != 0;
    return 1;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void* data, std::size_t size, sample_block& out, abort_callback&) override {
    trace_->payloads.push_back({static_cast<std::uint32_t>(size), crc32(data, size), pre_roll_});
    // With 2 channels the block is 1024 * 2 = 2048 floats; the count is computed in `size_t`, so a
    // large channel count cannot wrap it at 32 bits.
    float* dst = out.set_format(tracing_block_samples, rate_, channels_);
    std::fill_n(dst, std::size_t{tracing_block_samples} * channels_, 0.0f);
  }
  void describe(track_info&) override {}
  // The component says after the reset whether pre-roll follows.
  void reset() override { pre_roll_ = false; }

 private:
  bool pre_roll_ = false;
  std::uint32_t rate_;
  std::uint32_t channels_;
  // Shared with the entry's maker, so the records can be read after the decoder is gone.
  std::shared_ptr<payload_trace> trace_;
};

}  // namespace

service_ptr<packet_decoder_entry> make_tracing_decoder_entry(std::shared_ptr<payload_trace> trace) {
  return make_service<decoder_entry>([](std::string_view, const decoder_setup&) { return true; },
                                     [trace](std::string_view, const decoder_setup& setup, bool) {
                                       // The temporary from `make_service` lives to the end of
                                       // this expression, so the decoder still has an owner while
                                       // the interface pointer is built from its raw address.
                                       return service_ptr<packet_decoder>(
                                           make_service<tracing_decoder>(setup, trace).get());
                                     })
      .get();
}

}  // namespace ostrandel
