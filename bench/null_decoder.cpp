/*
 * Supplies a decoder that ignores its packets and leaves the output block untouched, so that
 * benchmarks can open and play files without timing any decoding.
 */
#include "bench/null_decoder.h"

namespace ostrandel::bench {
namespace {

class null_decoder final : public counted<null_decoder, packet_decoder> {
 public:
  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void*, std::size_t, sample_block&, abort_callback&) override {}
  void describe(track_info&) override {}
  void reset() override {}

 private:
  friend class counted<null_decoder, packet_decoder>;
  // Private, with counted as a friend, so that the object is ended through its reference count and
  // not by a direct delete.
  ~null_decoder() = default;
};

}  // namespace

void null_decoder_entry::instantiate(service_ptr<packet_decoder>& out, bool, const guid&,
                                     std::uint32_t, const void*, std::size_t, abort_callback&) {
  out = new null_decoder();
}

}  // namespace ostrandel::bench
