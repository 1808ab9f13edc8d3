/*
 * Converts interleaved 8-bit or 16-bit PCM into float samples from -1 up to just below 1. Rate and
 * channel count come from the setup record and stay fixed, while the sample size may be changed
 * through set_property before a decode call. Packets are converted independently, so there is
 * nothing to prime or reset.
 */
#include "player/pcm_decoder.h"

#include <cstdint>

#include "player/codec_ids.h"
#include "player/decoder_entry.h"

namespace ostrandel {
namespace {

// Until the component says otherwise: FLV's PCM is mostly 16-bit.
constexpr std::int64_t default_bits = 16;

class pcm_decoder final : public counted<pcm_decoder, packet_decoder> {
 public:
  // The channel count must not be 0, because decode divides by it; the entry's test below ensures
  // that.
  explicit pcm_decoder(const decoder_setup& setup)
      : rate_(setup.sample_rate), channels_(setup.channels) {}

  std::int64_t set_property(const guid& type, std::int64_t value, const void*,
                            std::size_t) override {
    if (type != decoder_property_bits_per_sample) return 0;
    // Stored unchecked: a size other than 8 or 16 is refused only when decode is called, so
    // describing such a file still works.
    bits_ = value;
    return 1;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}

  void decode(const void* data, std::size_t size, sample_block& out, abort_callback&) override {
    if (bits_ != 8 && bits_ != 16) throw exception_io_unsupported_format();
    // 16 bits and two channels make 4 bytes a frame, so a 10-byte payload gives 2 frames and its
    // last 2 bytes are left out.
    const std::size_t bytes = static_cast<std::size_t>(bits_ / 8);
    // A partial frame at the end of a payload is dropped, as other players do.
    const std::size_t frames = size / (bytes * channels_);
    float* dst = out.set_format(static_cast<std::uint32_t>(frames), rate_, channels_);
    const auto* src = static_cast<const std::uint8_t*>(data);
    const std::size_t samples = frames * channels_;
    // Unsigned bytes have their zero level at 128: 0 becomes -1.0, 128 becomes 0 and 255 becomes
    // 127/128.
    if (bytes == 1) {
      for (std::size_t i = 0; i < samples; ++i)
        dst[i] = static_cast<float>(static_cast<int>(src[i]) - 128) * (1.0f / 128);
    } else {
      for (std::size_t i = 0; i < samples; ++i) {
        // Joined by shifts, so the result does not depend on the machine's byte order or on
        // alignment. The bytes 0x00 0x80 give 0x8000, which the cast makes -32768, hence -1.0.
        const auto v = static_cast<std::int16_t>(src[2 * i] | src[2 * i + 1] << 8);
        dst[i] = static_cast<float>(v) * (1.0f / 32768);
      }
    }
  }

  void describe(track_info&) override {}
  void reset() override {}

 private:
  std::uint32_t rate_;
  std::uint32_t channels_;
  std::int64_t bits_ = default_bits;
};

}  // namespace

service_ptr<packet_decoder_entry> make_pcm_decoder_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup& setup) {
               return codec == codec_ids::pcm && setup.sample_rate > 0 && setup.channels > 0 &&
                      setup.channels <= 8;
             },
             [](std::string_view, const decoder_setup& setup, bool) {
               return service_ptr<packet_decoder>(make_service<pcm_decoder>(setup).get());
             })
      .get();
}

}  // namespace ostrandel
