/*
 * Finds the program's folder through the /proc/self/exe link, and falls back when the link cannot
 * be read or no regular file is there.
 */
#include <filesystem>
#include <system_error>

#include "player/beside_program.h"

namespace ostrandel {

std::string beside_program_or(const char* file_name, const std::string& fallback) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto beside = self.parent_path() / file_name;
    if (std::filesystem::is_regular_file(beside, error)) return beside.string();
  }
  return fallback;
}

}  // namespace ostrandel
