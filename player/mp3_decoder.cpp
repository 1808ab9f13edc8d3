extern "C" {
#include <libavcodec/avcodec.h>
}

#include <optional>

#include "player/codec_ids.h"
#include "player/decoder_entry.h"
#include "player/lavc_decoders.h"
#include "player/lavc_stream.h"

namespace ostrandel {
namespace {

class mp3_decoder final : public counted<mp3_decoder, packet_decoder> {
 public:
  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  void decode(const void* data, std::size_t size, sample_block& out, abort_callback&) override {
    stream_.decode(data, size, out);
  }
  // Every frame header says its own rate and channels; the component's fields stand.
  void describe(track_info&) override {}
  void reset() override { stream_.reset(); }

 private:
  lavc_stream stream_{AV_CODEC_ID_MP3, {}};
};

}  // namespace

service_ptr<packet_decoder_entry> make_mp3_decoder_entry() {
  return make_service<decoder_entry>(
             [](std::string_view codec, const decoder_setup&) { return codec == codec_ids::mp3; },
             [](std::string_view, const decoder_setup&, bool) {
               return service_ptr<packet_decoder>(make_service<mp3_decoder>().get());
             })
      .get();
}

}  // namespace ostrandel
