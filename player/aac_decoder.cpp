#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "player/aac_config.h"
#include "player/audio_block.h"
#include "player/codec_ids.h"
#include "player/decoder_entry.h"
#include "player/lavc_decoders.h"
#include "player/lavc_stream.h"

namespace ostrandel {
namespace {

// What a decoded frame showed wins over the configured profile, as SBR and parametric stereo can
// be present without the configuration announcing them.
const char* profile_name(const char* profile, ostrandel_lavc_aac_extension extension) {
  if (extension == ostrandel_lavc_aac_he_v2) return "HE-AACv2";
  if (extension == ostrandel_lavc_aac_he) return "HE-AAC";
  return profile;
}

class aac_decoder final : public counted<aac_decoder, packet_decoder> {
 public:
  aac_decoder(const char* profile, std::vector<std::uint8_t> config, std::uint32_t rate,
              std::uint32_t channels, bool decode_mode)
      : profile_(profile),
        config_rate_(rate),
        config_channels_(channels),
        config_(std::move(config)) {
    // An info reader never plays: its context is made only if it is asked to decode.
    if (decode_mode) playing();
  }

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }

  void prime_first_frame(const void* data, std::size_t size, abort_callback& abort) override {
    abort.check();
    if (!config_may_mislead()) return;
    try {
      lavc_stream probe(ostrandel_lavc_aac, config_);
      audio_block scratch;
      probe.decode(data, size, scratch);
      if (scratch.sample_count() > 0) {
        primed_rate_ = scratch.block_rate();
        primed_channels_ = scratch.channel_count();
        primed_extension_ = probe.aac_extension();
      }
    } catch (const exception_io&) {
      // A frame the decoder cannot read teaches nothing; playback will say so if it matters.
    }
  }

  void decode(const void* data, std::size_t size, sample_block& out, abort_callback&) override {
    playing().decode(data, size, out);
  }

  void describe(track_info& info) override {
    if (const char* profile = profile_name(profile_, primed_extension_))
      info.set_tech_field("codec_profile", profile);
    // With 24000 configured and a primed frame that came out at 48000, 48000 is shown; when both
    // are zero the field is not set.
    const std::uint32_t rate = primed_rate_ ? primed_rate_ : config_rate_;
    const std::uint32_t channels = primed_channels_ ? primed_channels_ : config_channels_;
    if (rate) info.set_tech_field("samplerate", std::to_string(rate).c_str());
    if (channels) info.set_tech_field("channels", std::to_string(channels).c_str());
  }

  // The next decode starts on a new context.
  void reset() override { stream_.reset(); }

 private:
  // Whether the first frame may say more than the configuration: SBR signalled implicitly (an
  // HE-AAC stream configured as its core, which encoders make only at core rates up to
  // 24 kHz, the decoder then doubling the rate, PS making mono stereo), or explicitly (object
  // types 5 and 29) where the output rate and channels are the decoder's to say. Elsewhere the
  // configuration describes the stream, and describing it loads no decoding library.
  bool config_may_mislead() const noexcept {
    const auto type = config_object_type(config_.data(), config_.size());
    if (type && (*type == 5 || *type == 29)) return true;
    return config_rate_ == 0 || config_rate_ <= 24000;
  }

  lavc_stream& playing() {
    // This also runs after reset, which is why config_ stays in the object: each new context is
    // built from it.
    if (!stream_) stream_ = std::make_unique<lavc_stream>(ostrandel_lavc_aac, config_);
    return *stream_;
  }

  const char* profile_;  // null: none to show
  std::uint32_t config_rate_;
  std::uint32_t config_channels_;
  std::vector<std::uint8_t> config_;
  std::unique_ptr<lavc_stream> stream_;
  std::uint32_t primed_rate_ = 0;
  std::uint32_t primed_channels_ = 0;
  ostrandel_lavc_aac_extension primed_extension_ = ostrandel_lavc_aac_plain;
};

}  // namespace

service_ptr<packet_decoder> make_aac_decoder(const char* profile, std::vector<std::uint8_t> config,
                                             std::uint32_t rate, std::uint32_t channels,
                                             bool decode_mode) {
  // The raw pointer converts to a service_ptr, which takes a reference of its own.
  return make_service<aac_decoder>(profile, std::move(config), rate, channels, decode_mode).get();
}

service_ptr<packet_decoder_entry> make_aac_decoder_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup&) {
               return aac_object_type(codec).has_value();
             },
             [](std::string_view codec, const decoder_setup& setup, bool decode_mode) {
               // Dereferenced without a test because decoder_entry::instantiate asks the accepting
               // function above first.
               const int type = *aac_object_type(codec);
               return make_aac_decoder(
                   aac_profile_name(type),
                   audio_specific_config(type, setup.sample_rate, setup.channels),
                   setup.sample_rate, setup.channels, decode_mode);
             })
      .get();
}

}  // namespace ostrandel
