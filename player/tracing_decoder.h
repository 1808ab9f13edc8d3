#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/packet_decoder.h"

namespace ostrandel {

struct traced_payload {
  std::uint32_t size;
  std::uint32_t crc32;
  // Fed after a seek before the landing tag's payload, as the component tells through
  // decoder_property_pre_roll.
  bool pre_roll = false;
};

// What the tracing decoders of one entry were handed, in order: every payload given to
// `decode`, none of the primed frames.
struct payload_trace {
  std::vector<traced_payload> payloads;
};

// Samples per channel of the silence a tracing decoder outputs for each payload.
inline constexpr std::uint32_t tracing_block_samples = 1024;

// Accepts every codec the component names and records into `trace` instead of decoding.
service_ptr<packet_decoder_entry> make_tracing_decoder_entry(std::shared_ptr<payload_trace> trace);

}  // namespace ostrandel
