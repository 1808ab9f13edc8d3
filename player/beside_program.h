#pragma once

#include <string>

namespace ostrandel {

// The path of `file_name` in the running program's folder when a file is there, else
// `fallback` (the build tree's copy, say). Libraries the player loads late are found this way.
std::string beside_program_or(const char* file_name, const std::string& fallback);

}  // namespace ostrandel
