#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/counted.h"
#include "host/exceptions.h"
#include "host/packet_decoder.h"

namespace ostrandel::testing {

// What a scripted decoder outputs for one payload: mono samples 0, 1, 2 and so on.
struct scripted_output {
  std::uint32_t samples;
  std::uint32_t rate;
};

// A packet decoder that records what it is asked and answers from a script.
class scripted_decoder final : public counted<scripted_decoder, packet_decoder> {
  friend class counted<scripted_decoder, packet_decoder>;

 public:
  static service_ptr<scripted_decoder> make() { return new scripted_decoder(); }

  std::deque<scripted_output> outputs;  // one per decode; when empty: 0 samples
  int throw_on_decode = 0;              // 1-based call number; 0 never
  bool refuse_from_then_on = false;     // and on every call after it
  std::vector<std::string> calls;  // "property B V", "prime N", "decode N", "describe", "reset"
  std::vector<std::vector<std::uint8_t>> decoded;  // payloads handed to decode
  std::vector<std::uint8_t> primed;

  std::int64_t set_property(const guid& type, std::int64_t value, const void* data,
                            std::size_t size) override;
  void prime_first_frame(const void* data, std::size_t size, abort_callback& abort) override;
  void decode(const void* data, std::size_t size, sample_block& out,
              abort_callback& abort) override;
  void describe(track_info& info) override;
  void reset() override { calls.push_back("reset"); }

 private:
  scripted_decoder() = default;
  ~scripted_decoder() = default;
};

// What a scripted entry raises from instantiate: data it cannot use, with a text that tells it
// from the component's own.
class instantiate_failure final : public exception_io_data {
 public:
  instantiate_failure() noexcept : exception_io_data("instantiate failed") {}
};

// A packet-decoder entry with a scripted answer; records the setup records it is shown.
class scripted_decoder_entry final : public counted<scripted_decoder_entry, packet_decoder_entry> {
  friend class counted<scripted_decoder_entry, packet_decoder_entry>;

 public:
  static service_ptr<scripted_decoder_entry> make() { return new scripted_decoder_entry(); }

  std::function<bool(const guid& owner, const void* setup, std::size_t size)> accepts =
      [](const guid&, const void*, std::size_t) { return true; };
  service_ptr<scripted_decoder> decoder = scripted_decoder::make();  // what instantiate hands out
  bool hand_out_nothing = false;
  bool throw_on_instantiate = false;  // raises instantiate_failure

  std::vector<std::vector<std::uint8_t>> setups_seen;  // by accepts_setup
  std::vector<bool> decode_modes;                      // by instantiate

  bool accepts_setup(const guid& owner, std::uint32_t param, const void* setup,
                     std::size_t setup_size) override;
  void instantiate(service_ptr<packet_decoder>& out, bool decode_mode, const guid& owner,
                   std::uint32_t param, const void* setup, std::size_t setup_size,
                   abort_callback& abort) override;

 private:
  scripted_decoder_entry() = default;
  ~scripted_decoder_entry() = default;
};

}  // namespace ostrandel::testing
