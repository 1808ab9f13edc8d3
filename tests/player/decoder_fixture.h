#pragma once

#include <stdexcept>
#include <vector>

#include "host/decoder_setup.h"
#include "host/packet_decoder.h"

namespace ostrandel::testing {

inline decoder_setup setup_record(const char* codec, std::uint32_t rate, std::uint32_t channels,
                                  std::uint32_t header_rate = 0) {
  return decoder_setup{codec, rate, header_rate ? header_rate : rate, channels, 0, nullptr};
}

// The record pointing at `data` as its private data; `data` must outlive it.
inline decoder_setup with_private_data(decoder_setup s, const std::vector<std::uint8_t>& data) {
  s.private_size = static_cast<std::uint32_t>(data.size());
  s.private_data = data.empty() ? nullptr : data.data();
  return s;
}

// What the component does with an entry that accepts the record.
inline service_ptr<packet_decoder> instantiate(packet_decoder_entry& entry,
                                               const decoder_setup& setup,
                                               bool decode_mode = true) {
  abort_callback_none abort;
  service_ptr<packet_decoder> d;
  entry.instantiate(d, decode_mode, flv_decoder_owner, 0, &setup, sizeof setup, abort);
  if (!d) throw std::logic_error("the entry made no decoder");
  return d;
}

}  // namespace ostrandel::testing
