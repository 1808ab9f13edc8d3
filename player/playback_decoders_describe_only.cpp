#include <string>

#include "player/aac_config.h"
#include "player/codec_ids.h"
#include "player/decoder_entry.h"
#include "player/pcm_decoder.h"
#include "player/playback_decoders.h"

namespace ostrandel {
namespace {

// MP3 and AAC without libavcodec: an info reader gets the same description as with it, from
// the setup record alone; playing says in one line why it cannot.
class undecodable final : public counted<undecodable, packet_decoder> {
 public:
  undecodable(const char* profile, const decoder_setup& setup)
      : profile_(profile), rate_(setup.sample_rate), channels_(setup.channels) {}

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void*, std::size_t, sample_block&, abort_callback&) override {
    throw_unavailable(profile_ ? "AAC" : "MP3");
  }
  // MP3 frame headers speak for themselves, so only AAC adds to the component's fields. With
  // libavcodec a primed frame could reveal SBR and a doubled rate; the record cannot.
  void describe(track_info& info) override {
    if (!profile_) return;
    info.set_tech_field("codec_profile", profile_);
    if (rate_) info.set_tech_field("samplerate", std::to_string(rate_).c_str());
    if (channels_) info.set_tech_field("channels", std::to_string(channels_).c_str());
  }
  void reset() override {}

  // The build, not the file's data, is what is missing.
  [[noreturn]] static void throw_unavailable(const char* codec) {
    throw exception_io(
        (std::string(codec) + " decoding is not available in this build (no libavcodec)").c_str());
  }

 private:
  const char* profile_;  // null for MP3
  std::uint32_t rate_;
  std::uint32_t channels_;
};

service_ptr<packet_decoder_entry> mp3_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup&) { return codec == codec_ids::mp3; },
             [](std::string_view, const decoder_setup& setup, bool decode_mode) {
               if (decode_mode) undecodable::throw_unavailable("MP3");
               return service_ptr<packet_decoder>(make_service<undecodable>(nullptr, setup).get());
             })
      .get();
}

service_ptr<packet_decoder_entry> aac_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup&) {
               return aac_object_type(codec).has_value();
             },
             [](std::string_view codec, const decoder_setup& setup, bool decode_mode) {
               if (decode_mode) undecodable::throw_unavailable("AAC");
               return service_ptr<packet_decoder>(
                   make_service<undecodable>(aac_profile_name(*aac_object_type(codec)), setup)
                       .get());
             })
      .get();
}

}  // namespace

std::vector<service_ptr<packet_decoder_entry>> playback_decoder_entries() {
  return {make_pcm_decoder_entry(), mp3_entry(), aac_entry()};
}

}  // namespace ostrandel
