#include "player/http_loader.h"

#include <stdexcept>

#include "host/exceptions.h"
#include "player/late_library.h"

namespace ostrandel {
namespace {

using loaded_library = late_library<ostrandel_http_functions>;

loaded_library load() {
  try {
    return load_late_library<ostrandel_http_functions>(
        OSTRANDEL_HTTP_FILE_NAME, OSTRANDEL_BUILT_HTTP, ostrandel_http_entry_name,
        ostrandel_http_version, "HTTP streaming", "player");
  } catch (const std::runtime_error& e) {
    throw exception_io(e.what());
  }
}

}  // namespace

const ostrandel_http_functions& http_library() {
  // Never unloaded, as the decoders' library is not: transfers may outlive any owner.
  static const loaded_library* const loaded = new loaded_library(load());
  return *loaded->functions;
}

}  // namespace ostrandel
