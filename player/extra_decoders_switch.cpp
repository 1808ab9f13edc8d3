/*
 * Reads an environment variable as a flag; unset, empty or exactly "0" gives false.
 */
#include <cstdlib>
#include <string_view>

#include "player/playback_decoders.h"

namespace ostrandel {

bool extra_decoders_switched_off() {
  const char* value = std::getenv("OSTRANDEL_NO_EXTRA_DECODERS");
  return value && *value && std::string_view(value) != "0";
}

}  // namespace ostrandel
