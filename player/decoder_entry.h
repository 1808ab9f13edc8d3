#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "host/counted.h"
#include "host/decoder_setup.h"
#include "host/packet_decoder.h"

namespace ostrandel {

// The codec text of a setup record, when the record is one the component sends: our owner,
// the record's own size, and a terminated text.
std::optional<std::string_view> component_codec(const guid& owner, const void* setup,
                                                std::size_t setup_size) noexcept;

// A packet-decoder entry that accepts the component's records whose codec text `accepts`
// approves, and makes decoders for them with `make`.
class decoder_entry final : public counted<decoder_entry, packet_decoder_entry> {
 public:
  using accepts_function = std::function<bool(std::string_view codec, const decoder_setup&)>;
  using make_function = std::function<service_ptr<packet_decoder>(
      std::string_view codec, const decoder_setup& setup, bool decode_mode)>;

  decoder_entry(accepts_function accepts, make_function make)
      : accepts_(std::move(accepts)), make_(std::move(make)) {}

  bool accepts_setup(const guid& owner, std::uint32_t param, const void* setup,
                     std::size_t setup_size) override;
  void instantiate(service_ptr<packet_decoder>& out, bool decode_mode, const guid& owner,
                   std::uint32_t param, const void* setup, std::size_t setup_size,
                   abort_callback& abort) override;

 private:
  accepts_function accepts_;
  make_function make_;
};

}  // namespace ostrandel
