#include "bench/null_decoder.h"

namespace ostrandel::bench {
namespace {

class null_decoder final : public packet_decoder {
 public:
  int service_release() noexcept override {
    const int left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int service_add_ref() noexcept override { return ++refs_; }
  bool service_query(service_ptr<service_base>&, const guid&) override { return false; }

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void*, std::size_t, sample_block&, abort_callback&) override {}
  void describe(track_info&) override {}
  void reset() override {}

 private:
  ~null_decoder() = default;
  std::atomic<int> refs_{0};
};

}  // namespace

int null_decoder_entry::service_release() noexcept {
  const int left = --refs_;
  if (left == 0) delete this;
  return left;
}

void null_decoder_entry::instantiate(service_ptr<packet_decoder>& out, bool, const guid&,
                                     std::uint32_t, const void*, std::size_t, abort_callback&) {
  out = new null_decoder();
}

}  // namespace ostrandel::bench
