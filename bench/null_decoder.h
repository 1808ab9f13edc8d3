#pragma once

#include "host/counted.h"
#include "host/packet_decoder.h"

namespace ostrandel::bench {

// A packet-decoder entry that accepts every setup record and hands out a decoder that outputs
// nothing, so that opening costs only what the component does.
class null_decoder_entry final : public counted<null_decoder_entry, packet_decoder_entry> {
 public:
  static service_ptr<null_decoder_entry> make() { return new null_decoder_entry(); }

  bool accepts_setup(const guid&, std::uint32_t, const void*, std::size_t) override { return true; }
  void instantiate(service_ptr<packet_decoder>& out, bool decode_mode, const guid& owner,
                   std::uint32_t param, const void* setup, std::size_t setup_size,
                   abort_callback& abort) override;

 private:
  friend class counted<null_decoder_entry, packet_decoder_entry>;
  null_decoder_entry() = default;
  ~null_decoder_entry() = default;
};

}  // namespace ostrandel::bench
