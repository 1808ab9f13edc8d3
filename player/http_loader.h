#pragma once

#include "player/http_api.h"

namespace ostrandel {

// The player's HTTP library, loaded on the first call and kept for the life of the process:
// the one beside the program, else the one of this build tree. Raises exception_io naming the
// library when it cannot be loaded, or saying that this build has none.
const ostrandel_http_functions& http_library();

}  // namespace ostrandel
