#include <cstdint>
#include <memory>

#include "player/codec_ids.h"
#include "player/decoder_entry.h"
#include "player/lavc_decoders.h"
#include "player/lavc_stream.h"

namespace ostrandel {
namespace {

// The rate an MPEG audio frame header at the payload's start gives, or 0. libavcodec's MP3
// decoder labels the first frame after a change of rate with the rate before it.
std::uint32_t header_rate(const void* data, std::size_t size) {
  constexpr std::uint32_t rates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const auto* b = static_cast<const std::uint8_t*>(data);
  if (size < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
  const unsigned version = (b[1] >> 3) & 3u, rate_index = (b[2] >> 2) & 3u;
  return rate_index == 3 ? 0 : rates[version][rate_index];
}

class mp3_decoder final : public counted<mp3_decoder, packet_decoder> {
 public:
  // An info reader never decodes, so it loads no decoding library.
  explicit mp3_decoder(bool decode_mode) {
    if (decode_mode) playing();
  }

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void* data, std::size_t size, sample_block& out, abort_callback&) override {
    playing().decode(data, size, out, header_rate(data, size));
  }
  // Every frame header says its own rate and channels; the component's fields stand.
  void describe(track_info&) override {}
  void reset() override {
    if (stream_) stream_->reset();
  }

 private:
  // Makes the stream on the first call and returns the same one afterwards, so decode also works
  // on an object built without decode_mode.
  lavc_stream& playing() {
    if (!stream_) stream_ = std::make_unique<lavc_stream>(ostrandel_lavc_mp3, no_extradata);
    return *stream_;
  }

  static inline const std::vector<std::uint8_t> no_extradata;
  std::unique_ptr<lavc_stream> stream_;
};

}  // namespace

service_ptr<packet_decoder_entry> make_mp3_decoder_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup&) { return codec == codec_ids::mp3; },
             [](std::string_view, const decoder_setup&, bool decode_mode) {
               return service_ptr<packet_decoder>(make_service<mp3_decoder>(decode_mode).get());
             })
      .get();
}

}  // namespace ostrandel
