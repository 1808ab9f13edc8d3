#include "player/lavc_loader.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/exceptions.h"
#include "player/beside_program.h"
#include "player/shared_library.h"

namespace ostrandel {
namespace {

// The library and its table.
struct loaded_library {
  std::unique_ptr<shared_library> library;
  const ostrandel_lavc_functions* functions;
};

loaded_library load() {
  const std::string path = beside_program_or(OSTRANDEL_LAVC_FILE_NAME, OSTRANDEL_BUILT_LAVC);
  std::unique_ptr<shared_library> library;
  try {
    library = std::make_unique<shared_library>(path);
  } catch (const std::runtime_error& e) {
    throw exception_io_data((std::string("cannot load the decoders: ") + e.what()).c_str());
  }
  const auto entry =
      reinterpret_cast<ostrandel_lavc_entry_function>(library->symbol(ostrandel_lavc_entry_name));
  const ostrandel_lavc_functions* functions = entry ? entry() : nullptr;
  if (!functions || functions->version != ostrandel_lavc_version)
    throw exception_io_data(
        ("cannot load the decoders: " + path + " is not the one this player was built with")
            .c_str());
  return {std::move(library), functions};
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
