/*
 * Checks a setup record before its codec text is used, then hands it to the two functions the
 * entry was built with. Both accepts_setup and instantiate go through component_codec, which gives
 * nothing for another owner, a different size or a text without a terminator in reach.
 */
#include "player/decoder_entry.h"

#include <cstring>

namespace ostrandel {
namespace {
// Longer than any identifier the component sends; bounds the walk over a foreign text.
constexpr std::size_t codec_text_limit = 64;
}  // namespace

std::optional<std::string_view> component_codec(const guid& owner, const void* setup,
                                                std::size_t setup_size) noexcept {
  if (owner != flv_decoder_owner || !setup || setup_size != sizeof(decoder_setup))
    return std::nullopt;
  const char* text = static_cast<const decoder_setup*>(setup)->codec_id;
  if (!text) return std::nullopt;
  const std::size_t length = strnlen(text, codec_text_limit);
  // No terminator within 64 bytes means refusal, so the longest accepted text has 63 characters.
  if (length == codec_text_limit) return std::nullopt;
  return std::string_view(text, length);
}

bool decoder_entry::accepts_setup(const guid& owner, std::uint32_t, const void* setup,
                                  std::size_t setup_size) {
  const auto codec = component_codec(owner, setup, setup_size);
  return codec && accepts_(*codec, *static_cast<const decoder_setup*>(setup));
}

void decoder_entry::instantiate(service_ptr<packet_decoder>& out, bool decode_mode,
                                const guid& owner, std::uint32_t param, const void* setup,
                                std::size_t setup_size, abort_callback& abort) {
  abort.check();
  // A refused record leaves out untouched; past this line the codec text is known to be present.
  if (!accepts_setup(owner, param, setup, setup_size)) return;
  const auto& record = *static_cast<const decoder_setup*>(setup);
  out = make_(*component_codec(owner, setup, setup_size), record, decode_mode);
}

}  // namespace ostrandel
