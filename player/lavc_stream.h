#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/sample_block.h"
#include "player/lavc_api.h"

namespace ostrandel {

// One libavcodec audio decoder context, fed one payload at a time. It lives in the player's
// libavcodec library, which the first stream made loads.
class lavc_stream {
 public:
  // Raises exception_io_unsupported_format when libavcodec lacks the decoder, exception_io_data
  // when the decoder cannot be opened, exception_io when its library cannot be loaded. A rate
  // or channel count of 0 is left to the stream.
  lavc_stream(ostrandel_lavc_codec codec, const std::vector<std::uint8_t>& extradata,
              std::uint32_t rate = 0, std::uint32_t channels = 0);
  ~lavc_stream();
  lavc_stream(const lavc_stream&) = delete;
  lavc_stream& operator=(const lavc_stream&) = delete;

  // Decodes a payload into `out` as interleaved float, or leaves `out` empty. A payload the
  // decoder finds invalid yields no audio rather than an error, so that one damaged frame
  // does not end playback. A `rate` other than 0 is the block's, whatever libavcodec says.
  void decode(const void* data, std::size_t size, sample_block& out, std::uint32_t rate = 0);
  // Forgets everything decoded so far: a new context, as after opening.
  void reset();

  // For AAC, whether the payloads so far showed SBR or parametric stereo.
  ostrandel_lavc_aac_extension aac_extension() const noexcept;

 private:
  const ostrandel_lavc_functions& library_;
  ostrandel_lavc_stream* stream_ = nullptr;
};

}  // namespace ostrandel
