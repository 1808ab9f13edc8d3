/*
 * Plays a packet decoder and its entry from a script the test fills in, and records what both are
 * asked. The entry notes each setup and mode, then hands out the one decoder it holds, so the test
 * can inspect the same object the component uses. Each decode that is not refused takes the next
 * scripted output.
 */
#include "tests/support/scripted_decoder.h"

#include <cstring>

namespace ostrandel::testing {

std::int64_t scripted_decoder::set_property(const guid& type, std::int64_t value, const void*,
                                            std::size_t) {
  calls.push_back("property " + std::to_string(type.data1) + " " + std::to_string(value));
  return 0;
}

void scripted_decoder::prime_first_frame(const void* data, std::size_t size, abort_callback&) {
  calls.push_back("prime " + std::to_string(size));
  const auto* p = static_cast<const std::uint8_t*>(data);
  primed.assign(p, p + size);
}

void scripted_decoder::decode(const void* data, std::size_t size, sample_block& out,
                              abort_callback&) {
  calls.push_back("decode " + std::to_string(size));
  // `decoded` gains an element on every call, refused or not, so its size plus one is this call's
  // number.
  const int call = static_cast<int>(decoded.size()) + 1;
  // With throw_on_decode 2, call 2 raises and call 3 works, unless refuse_from_then_on is set.
  if (call == throw_on_decode ||
      (refuse_from_then_on && throw_on_decode && call > throw_on_decode)) {
    // Keeps the numbering going; without this empty element the next call would get the same
    // number and raise again. No scripted output is used up.
    decoded.emplace_back();
    throw exception_io_data();
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  decoded.emplace_back(p, p + size);
  scripted_output o{0, 44100};
  if (!outputs.empty()) {
    o = outputs.front();
    outputs.pop_front();
  }
  // Each sample is its number in the block, so that what was cut from a block shows.
  float* samples = out.set_format(o.samples, o.rate, 1);
  for (std::uint32_t i = 0; i < o.samples; ++i)
    samples[i] = static_cast<float>(i);
}

void scripted_decoder::describe(track_info& info) {
  calls.push_back("describe");
  info.set_tech_field("decoder", "scripted");
}

bool scripted_decoder_entry::accepts_setup(const guid& owner, std::uint32_t, const void* setup,
                                           std::size_t setup_size) {
  const auto* p = static_cast<const std::uint8_t*>(setup);
  setups_seen.emplace_back(p, p + setup_size);
  return accepts(owner, setup, setup_size);
}

void scripted_decoder_entry::instantiate(service_ptr<packet_decoder>& out, bool decode_mode,
                                         const guid&, std::uint32_t, const void*, std::size_t,
                                         abort_callback&) {
  // Recorded before the ways out below, so attempts that fail or hand out nothing count too.
  decode_modes.push_back(decode_mode);
  if (throw_on_instantiate) throw instantiate_failure();
  if (hand_out_nothing) return;
  // The same decoder every time, so its log and remaining script carry over from one instantiation
  // to the next.
  out = decoder.get();
}

}  // namespace ostrandel::testing
