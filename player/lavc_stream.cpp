#include "player/lavc_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <new>

#include "host/exceptions.h"

namespace ostrandel {
namespace {

// libavcodec reports damaged frames on standard error; the player speaks through exceptions.
struct quiet_libav_log {
  quiet_libav_log() { av_log_set_level(AV_LOG_QUIET); }
};

template <class T>
float to_float(T v);
template <>
float to_float(std::uint8_t v) {
  return static_cast<float>(static_cast<int>(v) - 128) * (1.0f / 128);
}
template <>
float to_float(std::int16_t v) {
  return static_cast<float>(v) * (1.0f / 32768);
}
template <>
float to_float(std::int32_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
}
template <>
float to_float(float v) {
  return v;
}
template <>
float to_float(double v) {
  return static_cast<float>(v);
}

// Appends the frame's samples, interleaved.
template <class T>
void append_frame(const AVFrame& f, int channels, bool planar, std::vector<float>& out) {
  const std::size_t n = static_cast<std::size_t>(f.nb_samples);
  const std::size_t first = out.size();
  out.resize(first + n * static_cast<std::size_t>(channels));
  float* dst = out.data() + first;
  for (int c = 0; c < channels; ++c) {
    const T* src = planar ? reinterpret_cast<const T*>(f.extended_data[c])
                          : reinterpret_cast<const T*>(f.extended_data[0]) + c;
    const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < n; ++i)
      dst[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          to_float(src[i * stride]);
  }
}

void append_samples(const AVFrame& f, std::vector<float>& out) {
  const auto format = static_cast<AVSampleFormat>(f.format);
  const int channels = f.ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return append_frame<std::uint8_t>(f, channels, planar, out);
    case AV_SAMPLE_FMT_S16:
      return append_frame<std::int16_t>(f, channels, planar, out);
    case AV_SAMPLE_FMT_S32:
      return append_frame<std::int32_t>(f, channels, planar, out);
    case AV_SAMPLE_FMT_FLT:
      return append_frame<float>(f, channels, planar, out);
    case AV_SAMPLE_FMT_DBL:
      return append_frame<double>(f, channels, planar, out);
    default:
      throw exception_io_data();
  }
}

void check_allocation(const void* p) {
  if (!p) throw std::bad_alloc();
}

}  // namespace

lavc_stream::lavc_stream(int codec, const std::vector<std::uint8_t>& extradata)
    : codec_(codec), extradata_(extradata) {
  static quiet_libav_log quiet;
  open();
}

lavc_stream::~lavc_stream() {
  close();
}

void lavc_stream::open() {
  const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(codec_));
  if (!decoder) throw exception_io_unsupported_format();
  try {
    context_ = avcodec_alloc_context3(decoder);
    check_allocation(context_);
    if (!extradata_.empty()) {
      context_->extradata =
          static_cast<std::uint8_t*>(av_mallocz(extradata_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      check_allocation(context_->extradata);
      std::memcpy(context_->extradata, extradata_.data(), extradata_.size());
      context_->extradata_size = static_cast<int>(extradata_.size());
    }
    if (avcodec_open2(context_, decoder, nullptr) < 0) throw exception_io_data();
    frame_ = av_frame_alloc();
    check_allocation(frame_);
    packet_ = av_packet_alloc();
    check_allocation(packet_);
  } catch (...) {
    close();
    throw;
  }
}

void lavc_stream::close() noexcept {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

void lavc_stream::reset() {
  close();
  open();
}

void lavc_stream::decode(const void* data, std::size_t size, sample_block& out) {
  if (!context_) open();  // a reset that ran out of memory
  pending_.clear();
  std::uint32_t rate = sample_rate(), channels = this->channels();
  if (size > 0 && size <= static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    input_.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(input_.data(), data, size);
    packet_->data = input_.data();
    packet_->size = static_cast<int>(size);
    int sent = avcodec_send_packet(context_, packet_);
    if (sent == AVERROR(ENOMEM)) throw std::bad_alloc();
    while (sent >= 0) {
      const int got = avcodec_receive_frame(context_, frame_);
      if (got == AVERROR(ENOMEM)) throw std::bad_alloc();
      if (got < 0) break;
      const bool first = pending_.empty();
      // A block has one format: a frame that differs from the ones before it is dropped.
      if (!first && (static_cast<std::uint32_t>(frame_->sample_rate) != rate ||
                     static_cast<std::uint32_t>(frame_->ch_layout.nb_channels) != channels)) {
        av_frame_unref(frame_);
        continue;
      }
      rate = static_cast<std::uint32_t>(frame_->sample_rate);
      channels = static_cast<std::uint32_t>(frame_->ch_layout.nb_channels);
      try {
        append_samples(*frame_, pending_);
      } catch (...) {
        av_frame_unref(frame_);
        throw;
      }
      av_frame_unref(frame_);
    }
    packet_->data = nullptr;
    packet_->size = 0;
  }
  const std::uint32_t count = channels ? static_cast<std::uint32_t>(pending_.size() / channels) : 0;
  float* dst = out.set_format(count, rate, channels);
  if (count) std::memcpy(dst, pending_.data(), std::size_t{count} * channels * sizeof(float));
}

std::uint32_t lavc_stream::sample_rate() const noexcept {
  return context_ && context_->sample_rate > 0 ? static_cast<std::uint32_t>(context_->sample_rate)
                                               : 0;
}

std::uint32_t lavc_stream::channels() const noexcept {
  return context_ && context_->ch_layout.nb_channels > 0
             ? static_cast<std::uint32_t>(context_->ch_layout.nb_channels)
             : 0;
}

int lavc_stream::profile() const noexcept {
  return context_ ? context_->profile : FF_PROFILE_UNKNOWN;
}

}  // namespace ostrandel
