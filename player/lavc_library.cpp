// libostrandel_lavc.so: the player's decoders on libavcodec, behind the C table of lavc_api.h.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "player/lavc_api.h"
#include "player/uninitialised_vector.h"

namespace {

// Raised inside the library, turned into a status code at its edge.
struct lavc_failure {
  // One of the ostrandel_lavc_status values; guarded() returns it unchanged to the caller.
  int status;
};

// libavcodec reports damaged frames on standard error; the player speaks through exceptions.
struct quiet_libav_log {
  // The log level is global to libavutil, not a setting of one decoder context.
  quiet_libav_log() { av_log_set_level(AV_LOG_QUIET); }
};

// Has no general definition, so a sample type without a specialisation below cannot be linked.
// Integer formats are scaled so that their lowest value becomes -1.0.
template <class T>
float to_float(T v);
template <>
float to_float(std::uint8_t v) {
  // Silence is 128 in unsigned 8-bit audio: 0 gives -1.0, 128 gives 0.0 and 255 gives 0.9921875.
  return static_cast<float>(static_cast<int>(v) - 128) * (1.0f / 128);
}
template <>
float to_float(std::int16_t v) {
  return static_cast<float>(v) * (1.0f / 32768);
}
template <>
float to_float(std::int32_t v) {
  // A double holds every 32-bit integer exactly, so only the final cast to float rounds.
  return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
}
template <>
float to_float(float v) {
  // Not clamped: a decoder's float samples may go beyond -1.0 to 1.0 and pass through as they are.
  return v;
}
template <>
float to_float(double v) {
  return static_cast<float>(v);
}

using sample_buffer = ostrandel::uninitialised_vector<float>;

// Appends the frame's samples, interleaved, in one pass over the output.
template <class T>
void append_frame(const AVFrame& f, int channels, bool planar, sample_buffer& out) {
  const std::size_t n = static_cast<std::size_t>(f.nb_samples);
  const auto count = static_cast<std::size_t>(channels);
  const std::size_t first = out.size();
  out.resize(first + n * count);
  float* dst = out.data() + first;
  if (!planar || channels == 1) {
    const T* src = reinterpret_cast<const T*>(f.extended_data[0]);
    for (std::size_t i = 0; i < n * count; ++i)
      dst[i] = to_float(src[i]);
  } else if (channels == 2) {
    const T* left = reinterpret_cast<const T*>(f.extended_data[0]);
    const T* right = reinterpret_cast<const T*>(f.extended_data[1]);
    std::size_t i = 0;
#ifdef __SSE2__
    // Planar float stereo, what the MP3 and AAC decoders give: four pairs at a time.
    if constexpr (std::is_same_v<T, float>) {
      for (; i + 4 <= n; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
        _mm_storeu_ps(dst + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(dst + 2 * i + 4, _mm_unpackhi_ps(l, r));
      }
    }
#endif
    for (; i < n; ++i) {
      dst[2 * i] = to_float(left[i]);
      dst[2 * i + 1] = to_float(right[i]);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < count; ++c)
        dst[i * count + c] = to_float(reinterpret_cast<const T*>(f.extended_data[c])[i]);
  }
}

void append_samples(const AVFrame& f, sample_buffer& out) {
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
      throw lavc_failure{ostrandel_lavc_invalid};
  }
}

// A configuration number as libavcodec's int fields hold it; larger ones no decoder takes.
int as_int(std::uint32_t value) {
  if (value > static_cast<std::uint32_t>(INT32_MAX)) throw lavc_failure{ostrandel_lavc_invalid};
  return static_cast<int>(value);
}
// What fits libavcodec's int with the padding it wants after the data.
constexpr std::size_t max_extradata = INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE;

// libav allocators report failure by returning null; as bad_alloc it reaches guarded() and becomes
// ostrandel_lavc_no_memory.
void check_allocation(const void* p) {
  if (!p) throw std::bad_alloc();
}

// The decoder by name: for Speex and Opus libavcodec may also offer an external library's.
const char* decoder_name(int codec) {
  switch (codec) {
    case ostrandel_lavc_mp3:
      return "mp3float";
    case ostrandel_lavc_aac:
      return "aac";
    case ostrandel_lavc_adpcm_swf:
      return "adpcm_swf";
    case ostrandel_lavc_nellymoser:
      return "nellymoser";
    case ostrandel_lavc_alaw:
      return "pcm_alaw";
    case ostrandel_lavc_mulaw:
      return "pcm_mulaw";
    case ostrandel_lavc_speex:
      return "speex";
    case ostrandel_lavc_opus:
      return "opus";
    case ostrandel_lavc_flac:
      return "flac";
    case ostrandel_lavc_ac3:
      return "ac3";
    case ostrandel_lavc_eac3:
      return "eac3";
    default:
      // A number outside the enum makes open() fail with ostrandel_lavc_unsupported, just as a
      // decoder missing from libavcodec does.
      return nullptr;
  }
}

// One libavcodec audio decoder context, fed one payload at a time.
class lavc_context {
 public:
  lavc_context(int codec, const ostrandel_lavc_config& config)
      : codec_(codec),
        extradata_(config.extradata, config.extradata + config.extradata_size),
        rate_(config.sample_rate),
        channels_(config.channels) {
    // Initialised once, by the first context made, and before open() so that messages from opening
    // are silenced too.
    static quiet_libav_log quiet;
    open();
  }
  ~lavc_context() { close(); }
  lavc_context(const lavc_context&) = delete;
  lavc_context& operator=(const lavc_context&) = delete;

  // Forgets everything decoded so far. (Flushing the old context is not enough: libavcodec's
  // AAC decoder then starts with different samples.)
  void reset() {
    // close() leaves the pointers null, so if open() then throws, the object can still be
    // destroyed, and decode() tries to open it again.
    close();
    open();
  }

  ostrandel_lavc_samples decode(const void* data, std::size_t size);

  std::uint32_t sample_rate() const noexcept {
    return context_ && context_->sample_rate > 0 ? static_cast<std::uint32_t>(context_->sample_rate)
                                                 : 0;
  }
  std::uint32_t channels() const noexcept {
    return context_ && context_->ch_layout.nb_channels > 0
               ? static_cast<std::uint32_t>(context_->ch_layout.nb_channels)
               : 0;
  }
  // Reads the profile the decoder has set on its context so far, so the answer can change from
  // plain to HE as payloads are decoded.
  int aac_extension() const noexcept {
    if (!context_) return ostrandel_lavc_aac_plain;
    if (context_->profile == FF_PROFILE_AAC_HE_V2) return ostrandel_lavc_aac_he_v2;
    if (context_->profile == FF_PROFILE_AAC_HE) return ostrandel_lavc_aac_he;
    return ostrandel_lavc_aac_plain;
  }

 private:
  void open();
  void close() noexcept;

  int codec_;
  std::vector<std::uint8_t> extradata_;
  std::uint32_t rate_;
  std::uint32_t channels_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  // The payload's copy, used again for the next payload while the decoder holds no reference
  // to it: an allocation a payload costs more than its copy.
  AVBufferRef* payload_ = nullptr;
  sample_buffer pending_;
};

// Expects all three libav pointers to be null. It either sets them all or throws with them null
// again.
void lavc_context::open() {
  const char* name = decoder_name(codec_);
  const AVCodec* decoder = name ? avcodec_find_decoder_by_name(name) : nullptr;
  if (!decoder) throw lavc_failure{ostrandel_lavc_unsupported};
  try {
    context_ = avcodec_alloc_context3(decoder);
    check_allocation(context_);
    if (rate_ > 0) context_->sample_rate = as_int(rate_);
    if (channels_ > 0) av_channel_layout_default(&context_->ch_layout, as_int(channels_));
    // The Opus decoder would drop the OpusHead's pre-skip itself; whoever plays the stream
    // drops it instead, so every sample the packets code comes out.
    if (codec_ == ostrandel_lavc_opus) context_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (!extradata_.empty()) {
      if (extradata_.size() > max_extradata) throw lavc_failure{ostrandel_lavc_invalid};
      // The context takes ownership and avcodec_free_context() releases this memory, so it must
      // come from libav's allocator. Zeroing covers the padding, which libavcodec's readers may
      // run into past the end of the data.
      context_->extradata =
          static_cast<std::uint8_t*>(av_mallocz(extradata_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      check_allocation(context_->extradata);
      std::memcpy(context_->extradata, extradata_.data(), extradata_.size());
      context_->extradata_size = static_cast<int>(extradata_.size());
    }
    if (avcodec_open2(context_, decoder, nullptr) < 0) throw lavc_failure{ostrandel_lavc_invalid};
    frame_ = av_frame_alloc();
    check_allocation(frame_);
    packet_ = av_packet_alloc();
    check_allocation(packet_);
  } catch (...) {
    // A throw from the constructor skips the destructor, so whatever was allocated up to here has
    // to be released now.
    close();
    throw;
  }
}

void lavc_context::close() noexcept {
  av_buffer_unref(&payload_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

ostrandel_lavc_samples lavc_context::decode(const void* data, std::size_t size) {
  if (!context_) open();  // a reset that ran out of memory
  pending_.clear();
  std::uint32_t rate = sample_rate(), channels = this->channels();
  if (size > 0 && size <= static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    // A reference-counted packet, which the decoder keeps without copying it again.
    const std::size_t padded = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!payload_ || payload_->size < padded || !av_buffer_is_writable(payload_)) {
      av_buffer_unref(&payload_);
      payload_ = av_buffer_alloc(padded);
      if (!payload_) throw std::bad_alloc();
    }
    std::memcpy(payload_->data, data, size);
    std::memset(payload_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->buf = av_buffer_ref(payload_);
    if (!packet_->buf) throw std::bad_alloc();
    packet_->data = payload_->data;
    packet_->size = static_cast<int>(size);
    int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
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
  }
  const std::uint32_t frames =
      channels ? static_cast<std::uint32_t>(pending_.size() / channels) : 0;
  return {pending_.data(), frames, rate, channels};
}

// Runs `work`, turning what it raises into a status code.
template <class Work>
int guarded(Work&& work) noexcept {
  // No exception may cross the C table. The last handler also catches standard exceptions such as
  // std::length_error, reported as ostrandel_lavc_invalid.
  try {
    work();
    return ostrandel_lavc_ok;
  } catch (const lavc_failure& f) {
    return f.status;
  } catch (const std::bad_alloc&) {
    return ostrandel_lavc_no_memory;
  } catch (...) {
    return ostrandel_lavc_invalid;
  }
}

lavc_context& context_of(ostrandel_lavc_stream* stream) {
  return *reinterpret_cast<lavc_context*>(stream);
}

// Initialised by position, so the order must match the members of ostrandel_lavc_functions. The
// lambdas capture nothing, which lets them convert to plain function pointers.
const ostrandel_lavc_functions functions = {
    ostrandel_lavc_version,
    [](int codec, const ostrandel_lavc_config* config, ostrandel_lavc_stream** out) {
      *out = nullptr;
      // The assignment happens only once the constructor has returned, so after a failure *out is
      // still null.
      return guarded([&] {
        *out = reinterpret_cast<ostrandel_lavc_stream*>(new lavc_context(codec, *config));
      });
    },
    [](ostrandel_lavc_stream* stream) { delete &context_of(stream); },
    [](ostrandel_lavc_stream* stream) { return guarded([&] { context_of(stream).reset(); }); },
    [](ostrandel_lavc_stream* stream, const void* data, std::size_t size,
       ostrandel_lavc_samples* out) {
      *out = {};
      // On failure the caller keeps the zeroed result: no data and 0 frames.
      return guarded([&] { *out = context_of(stream).decode(data, size); });
    },
    [](const ostrandel_lavc_stream* stream) {
      return reinterpret_cast<const lavc_context*>(stream)->aac_extension();
    },
};

}  // namespace

// The name must equal ostrandel_lavc_entry_name, by which the loader looks it up; extern "C" keeps
// it unmangled.
extern "C" __attribute__((visibility("default"))) const ostrandel_lavc_functions*
ostrandel_lavc_entry() {
  return &functions;
}
