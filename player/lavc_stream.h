#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/sample_block.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ostrandel {

// One libavcodec audio decoder context, fed one payload at a time.
class lavc_stream {
 public:
  // `codec` is an AVCodecID. Raises exception_io_data when the decoder cannot be opened.
  lavc_stream(int codec, const std::vector<std::uint8_t>& extradata);
  ~lavc_stream();
  lavc_stream(const lavc_stream&) = delete;
  lavc_stream& operator=(const lavc_stream&) = delete;

  // Decodes a payload into `out` as interleaved float, or leaves `out` empty. A payload the
  // decoder finds invalid yields no audio rather than an error, so that one damaged frame
  // does not end playback.
  void decode(const void* data, std::size_t size, sample_block& out);
  // Forgets everything decoded so far: a new context, as after opening. (Flushing the old one
  // is not enough: libavcodec's AAC decoder then starts with different samples.)
  void reset();

  // What the decoder learned from the payloads: output rate, channel count and profile
  // (libavcodec's numbering); 0 (-99 for the profile) until it knows.
  std::uint32_t sample_rate() const noexcept;
  std::uint32_t channels() const noexcept;
  int profile() const noexcept;

 private:
  void open();
  void close() noexcept;

  int codec_;
  std::vector<std::uint8_t> extradata_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<std::uint8_t> input_;  // the payload with libavcodec's padding behind it
  std::vector<float> pending_;
};

}  // namespace ostrandel
