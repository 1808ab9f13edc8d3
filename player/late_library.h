#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "player/beside_program.h"
#include "player/shared_library.h"

namespace ostrandel {

// A library loaded when first needed, and the table of functions its entry point returns.
template <class Functions>
struct late_library {
  std::unique_ptr<shared_library> library;
  const Functions* functions;
};

// Loads `file_name` from the program's folder (else `built`, the build tree's copy) and takes
// its table from the entry point `entry_name`. Raises std::runtime_error "cannot load WHAT: ..."
// when the library cannot be loaded, or when its table is not of `version` (a library of another
// build than BUILT_WITH's).
template <class Functions>
late_library<Functions> load_late_library(const char* file_name, const std::string& built,
                                          const char* entry_name, std::uint32_t version,
                                          const std::string& what, const std::string& built_with) {
  const std::string path = beside_program_or(file_name, built);
  std::unique_ptr<shared_library> library;
  try {
    library = std::make_unique<shared_library>(path);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot load " + what + ": " + e.what());
  }
  using entry_function = const Functions* (*)();
  const auto entry = reinterpret_cast<entry_function>(library->symbol(entry_name));
  const Functions* functions = entry ? entry() : nullptr;
  if (!functions || functions->version != version)
    throw std::runtime_error("cannot load " + what + ": " + path + " is not the one this " +
                             built_with + " was built with");
  return {std::move(library), functions};
}

}  // namespace ostrandel
