/*
 * Finds the component module by trying each source in turn and returning the first that answers. A
 * path from the option or the environment is returned without looking at the disk; the later
 * candidates must be regular files.
 */
#include "cli/module_path.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace ostrandel::cli {
namespace {

std::filesystem::path command_folder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // An unreadable link gives an empty path, and find_module then skips the place beside the
  // command.
  return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

std::string find_module(const std::string& option) {
  if (!option.empty()) return option;
  // A variable set to nothing counts as not set.
  if (const char* env = std::getenv("OSTRANDEL_MODULE"); env && *env) return env;
  std::error_code error;
  const auto folder = command_folder();
  if (!folder.empty()) {
    const auto beside = folder / OSTRANDEL_MODULE_FILE_NAME;
    if (std::filesystem::is_regular_file(beside, error)) return beside.string();
  }
  const std::string built = OSTRANDEL_BUILT_MODULE;
  if (!built.empty() && std::filesystem::is_regular_file(built, error)) return built;
  throw std::runtime_error(std::string("cannot find the component module ") +
                           OSTRANDEL_MODULE_FILE_NAME + "; name it with --module PATH");
}

}  // namespace ostrandel::cli
