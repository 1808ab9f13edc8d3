#include "host/exceptions.h"
#include "player/http_loader.h"

namespace ostrandel {

// A build without libcurl (the Windows one) claims http:// paths and says why it cannot open
// them, rather than calling them invalid.
const ostrandel_http_functions& http_library() {
  throw exception_io("HTTP streams are not available in this build");
}

}  // namespace ostrandel
