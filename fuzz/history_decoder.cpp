#include "fuzz/history_decoder.h"

#include "host/counted.h"
#include "player/codec_ids.h"
#include "player/crc32.h"

namespace ostrandel::testing {
namespace {

class history_decoder final : public counted<history_decoder, packet_decoder> {
  friend class counted<history_decoder, packet_decoder>;

 public:
  history_decoder(bool keeps_history, std::uint32_t samples)
      : keeps_history_(keeps_history), samples_(samples) {}

  std::int64_t set_property(const guid&, std::int64_t, const void*, std::size_t) override {
    return 0;
  }
  void prime_first_frame(const void*, std::size_t, abort_callback&) override {}
  // No coverage: a stand-in's loops tell the fuzzer nothing of the code under test.
  __attribute__((no_sanitize("coverage"))) void decode(const void* data, std::size_t size,
                                                       sample_block& out,
                                                       abort_callback&) override {
    const std::uint32_t own = crc32(data, size);
    float* s = out.set_format(samples_, 44100, 1);
    const std::uint32_t before = have_previous_ ? 31 * previous_ + 1 : 0;
    for (std::uint32_t i = 0; i < samples_; ++i)
      s[i] = static_cast<float>((own + before + i) & 0xFFFFFF);
    if (!keeps_history_) return;
    previous_ = own;
    have_previous_ = true;
  }
  void describe(track_info&) override {}
  void reset() override { have_previous_ = false; }

 private:
  ~history_decoder() = default;
  bool keeps_history_;
  std::uint32_t samples_;
  bool have_previous_ = false;  // anything fed since the last reset
  std::uint32_t previous_ = 0;
};

}  // namespace

service_ptr<packet_decoder> make_history_decoder(std::string_view codec_id, std::uint32_t samples) {
  // History for the codecs whose measured pre-roll feeds the packet before the target's (MP3 and
  // AAC, FLV's own and Enhanced FLV's, Nellymoser, Speex, Opus, AC-3, E-AC-3): PCM, G.711, SWF
  // ADPCM and FLAC need none, so a stand-in with history would ask of them what they do not do.
  const bool measured = codec_id == codec_ids::mp3 || codec_id.starts_with("ostrandel:aac") ||
                        codec_id == codec_ids::aac_track || codec_id == codec_ids::mp3_track ||
                        codec_id == codec_ids::nellymoser || codec_id == codec_ids::speex ||
                        codec_id == codec_ids::opus || codec_id == codec_ids::ac3 ||
                        codec_id == codec_ids::eac3;
  return service_ptr<packet_decoder>(new history_decoder(measured, samples));
}

}  // namespace ostrandel::testing
