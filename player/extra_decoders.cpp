// The decoders for the formats beyond PCM, MP3 and legacy AAC, on libavcodec.
#include <memory>
#include <string>
#include <utility>

#include "player/decoder_entry.h"
#include "player/extra_codecs.h"
#include "player/lavc_decoders.h"
#include "player/lavc_stream.h"

namespace ostrandel {
namespace {

class lavc_decoder final : public counted<lavc_decoder, packet_decoder> {
 public:
  // An info reader never decodes, so it loads no decoding library.
  lavc_decoder(extra_decoder_config config, bool decode_mode) : config_(std::move(config)) {
    if (decode_mode) playing();
  }

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void* data, std::size_t size, sample_block& out, abort_callback&) override {
    playing().decode(data, size, out);
  }
  void describe(track_info& info) override {
    if (config_.rate) info.set_tech_field("samplerate", std::to_string(config_.rate).c_str());
    if (config_.channels) info.set_tech_field("channels", std::to_string(config_.channels).c_str());
  }
  // The next decode starts on a new context.
  void reset() override { stream_.reset(); }

 private:
  lavc_stream& playing() {
    if (!stream_)
      stream_ = std::make_unique<lavc_stream>(config_.codec, config_.extradata,
                                              config_.context_rate, config_.context_channels);
    return *stream_;
  }

  extra_decoder_config config_;
  std::unique_ptr<lavc_stream> stream_;
};

service_ptr<packet_decoder> make_decoder(extra_decoder_config config, bool decode_mode) {
  // AAC primes, to show what SBR and parametric stereo make of the rate and channels.
  if (config.codec == ostrandel_lavc_aac)
    return make_aac_decoder(config.profile, std::move(config.extradata), config.rate,
                            config.channels, decode_mode);
  return make_service<lavc_decoder>(std::move(config), decode_mode).get();
}

}  // namespace

std::vector<service_ptr<packet_decoder_entry>> make_extra_decoder_entries() {
  std::vector<service_ptr<packet_decoder_entry>> out;
  for (const extra_codec& codec : extra_codecs()) {
    out.push_back(
        make_service<decoder_entry>(
            [id = codec.id](std::string_view text, const decoder_setup&) { return text == id; },
            [configure = codec.configure](std::string_view, const decoder_setup& setup,
                                          bool decode_mode) {
              return make_decoder(configure(setup), decode_mode);
            })
            .get());
  }
  return out;
}

}  // namespace ostrandel
