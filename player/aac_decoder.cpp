#include <memory>
#include <string>

#include "player/aac_config.h"
#include "player/audio_block.h"
#include "player/codec_ids.h"
#include "player/decoder_entry.h"
#include "player/lavc_decoders.h"
#include "player/lavc_stream.h"

namespace ostrandel {
namespace {

const char* profile_name(int object_type, ostrandel_lavc_aac_extension extension) {
  if (extension == ostrandel_lavc_aac_he_v2) return "HE-AACv2";
  if (extension == ostrandel_lavc_aac_he) return "HE-AAC";
  return aac_profile_name(object_type);
}

class aac_decoder final : public counted<aac_decoder, packet_decoder> {
 public:
  aac_decoder(int object_type, const decoder_setup& setup, bool decode_mode)
      : object_type_(object_type),
        config_rate_(setup.sample_rate),
        config_channels_(setup.channels),
        config_(audio_specific_config(object_type, setup.sample_rate, setup.channels)) {
    // An info reader never plays: its context is made only if it is asked to decode.
    if (decode_mode) playing();
  }

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }

  void prime_first_frame(const void* data, std::size_t size, abort_callback& abort) override {
    abort.check();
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
    info.set_tech_field("codec_profile", profile_name(object_type_, primed_extension_));
    const std::uint32_t rate = primed_rate_ ? primed_rate_ : config_rate_;
    const std::uint32_t channels = primed_channels_ ? primed_channels_ : config_channels_;
    if (rate) info.set_tech_field("samplerate", std::to_string(rate).c_str());
    if (channels) info.set_tech_field("channels", std::to_string(channels).c_str());
  }

  // The next decode starts on a new context.
  void reset() override { stream_.reset(); }

 private:
  lavc_stream& playing() {
    if (!stream_) stream_ = std::make_unique<lavc_stream>(ostrandel_lavc_aac, config_);
    return *stream_;
  }

  int object_type_;
  std::uint32_t config_rate_;
  std::uint32_t config_channels_;
  std::vector<std::uint8_t> config_;
  std::unique_ptr<lavc_stream> stream_;
  std::uint32_t primed_rate_ = 0;
  std::uint32_t primed_channels_ = 0;
  ostrandel_lavc_aac_extension primed_extension_ = ostrandel_lavc_aac_plain;
};

}  // namespace

service_ptr<packet_decoder_entry> make_aac_decoder_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup&) {
               return aac_object_type(codec).has_value();
             },
             [](std::string_view codec, const decoder_setup& setup, bool decode_mode) {
               return service_ptr<packet_decoder>(
                   make_service<aac_decoder>(*aac_object_type(codec), setup, decode_mode).get());
             })
      .get();
}

}  // namespace ostrandel
