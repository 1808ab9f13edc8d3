#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abort.h"
#include "host/sample_block.h"
#include "host/service.h"
#include "host/track_info.h"

namespace ostrandel {

// One of the player's audio decoders, fed one container payload at a time.
class packet_decoder : public service_base {
 public:
  virtual std::int64_t set_property(const guid& type, std::int64_t value, const void* data,
                                    std::size_t size) = 0;
  // Shows the decoder the stream's first frame before playback; nothing is output.
  virtual void prime_first_frame(const void* data, std::size_t size, abort_callback& abort) = 0;
  // May leave the block empty while the decoder fills up.
  virtual void decode(const void* data, std::size_t size, sample_block& out,
                      abort_callback& abort) = 0;
  virtual void describe(track_info& info) = 0;
  virtual void reset() = 0;

 protected:
  ~packet_decoder() = default;
};

// Makes packet decoders for the setup records it recognises.
class packet_decoder_entry : public service_base {
 public:
  static constexpr guid class_guid = make_guid("{53006A71-C03C-4C38-822F-9A34A5655095}");

  virtual bool accepts_setup(const guid& owner, std::uint32_t param, const void* setup,
                             std::size_t setup_size) = 0;
  // Leaves a decoder in `out`, leaves it empty, or raises.
  virtual void instantiate(service_ptr<packet_decoder>& out, bool decode_mode, const guid& owner,
                           std::uint32_t param, const void* setup, std::size_t setup_size,
                           abort_callback& abort) = 0;

 protected:
  ~packet_decoder_entry() = default;
};

}  // namespace ostrandel
