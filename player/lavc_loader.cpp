#include "player/lavc_loader.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/exceptions.h"
#include "player/late_library.h"

namespace ostrandel {
namespace {

using loaded_library = late_library<ostrandel_lavc_functions>;

// The player's decoders fail with the contract's exception; the file's data is not at fault,
// so it is an I/O failure with the loader's words.
loaded_library load() {
  try {
    return load_late_library<ostrandel_lavc_functions>(
        OSTRANDEL_LAVC_FILE_NAME, OSTRANDEL_BUILT_LAVC, ostrandel_lavc_entry_name,
        ostrandel_lavc_version, "the decoders", "player");
  } catch (const std::runtime_error& e) {
    throw exception_io(e.what());
  }
}

}  // namespace

const ostrandel_lavc_functions& lavc_library() {
  // A failed load raises out of the initialisation, so the next call tries again.
  // Never unloaded: what the library allocated for itself stays reachable, and users of it
  // may outlive any owner the loader could name.
  static const loaded_library* const loaded = new loaded_library(load());
  return *loaded->functions;
}

}  // namespace ostrandel
