#pragma once

#include "player/lavc_api.h"

namespace ostrandel {

// The player's libavcodec library, loaded on the first call and kept for the life of the
// process: the one beside the program, else the one of this build tree. Raises exception_io
// naming the library when it cannot be loaded.
const ostrandel_lavc_functions& lavc_library();

}  // namespace ostrandel
