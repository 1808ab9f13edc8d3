#include <string>

#include "player/aac_config.h"
#include "player/codec_ids.h"
#include "player/decoder_entry.h"
#include "player/extra_codecs.h"
#include "player/pcm_decoder.h"
#include "player/playback_decoders.h"

namespace ostrandel {
namespace {

// Every format but PCM without libavcodec: an info reader gets the same description as with
// it, from the setup record alone; playing says in one line why it cannot.
class undecodable final : public counted<undecodable, packet_decoder> {
 public:
  // A null profile, a rate or channel count of 0 add nothing to the component's fields.
  undecodable(const char* name, const char* profile, std::uint32_t rate, std::uint32_t channels)
      : name_(name), profile_(profile), rate_(rate), channels_(channels) {}

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void*, std::size_t, sample_block&, abort_callback&) override {
    throw_unavailable(name_);
  }
  // With libavcodec a primed AAC frame could reveal SBR and a doubled rate; the record cannot.
  void describe(track_info& info) override {
    if (profile_) info.set_tech_field("codec_profile", profile_);
    if (rate_) info.set_tech_field("samplerate", std::to_string(rate_).c_str());
    if (channels_) info.set_tech_field("channels", std::to_string(channels_).c_str());
  }
  void reset() override {}

  [[noreturn]] static void throw_unavailable(const char* codec) {
    throw exception_io_data(
        (std::string(codec) + " decoding is not available in this build (no libavcodec)").c_str());
  }

 private:
  const char* name_;
  const char* profile_;
  std::uint32_t rate_;
  std::uint32_t channels_;
};

service_ptr<packet_decoder> describing(const char* name, const char* profile, std::uint32_t rate,
                                       std::uint32_t channels, bool decode_mode) {
  if (decode_mode) undecodable::throw_unavailable(name);
  return make_service<undecodable>(name, profile, rate, channels).get();
}

// MP3 frame headers speak for themselves: nothing added to the component's fields.
service_ptr<packet_decoder_entry> mp3_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup&) { return codec == codec_ids::mp3; },
             [](std::string_view, const decoder_setup&, bool decode_mode) {
               return describing("MP3", nullptr, 0, 0, decode_mode);
             })
      .get();
}

service_ptr<packet_decoder_entry> aac_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup&) {
               return aac_object_type(codec).has_value();
             },
             [](std::string_view codec, const decoder_setup& setup, bool decode_mode) {
               return describing("AAC", aac_profile_name(*aac_object_type(codec)),
                                 setup.sample_rate, setup.channels, decode_mode);
             })
      .get();
}

// A malformed record is refused as with libavcodec, before anything is said of playing.
service_ptr<packet_decoder_entry> extra_entry(const extra_codec& codec) {
  return make_service<decoder_entry>(
             [id = codec.id](std::string_view text, const decoder_setup&) { return text == id; },
             [&codec](std::string_view, const decoder_setup& setup, bool decode_mode) {
               const extra_decoder_config c = codec.configure(setup);
               return describing(codec.name, c.profile, c.rate, c.channels, decode_mode);
             })
      .get();
}

}  // namespace

std::vector<service_ptr<packet_decoder_entry>> playback_decoder_entries() {
  std::vector<service_ptr<packet_decoder_entry>> out = {make_pcm_decoder_entry(), mp3_entry(),
                                                        aac_entry()};
  if (!extra_decoders_switched_off())
    for (const extra_codec& codec : extra_codecs())
      out.push_back(extra_entry(codec));
  return out;
}

}  // namespace ostrandel
