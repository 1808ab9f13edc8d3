/*
 * Writes test input to files named after the running test and generates byte patterns whose values
 * reveal a wrong offset.
 */
#include "tests/player/scratch_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ostrandel::testing {

std::string write_scratch_file(const std::string& suffix, const std::vector<std::uint8_t>& bytes) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = OSTRANDEL_SCRATCH_DIR;
  std::filesystem::create_directories(dir);
  std::string name = std::string(test->test_suite_name()) + "." + test->name() + suffix;
  // Parameterised tests have slashes in their names, which would otherwise be taken for folders.
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string path = (dir / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::vector<std::uint8_t> counting_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Neighbours differ by 7, and the shift adds 1 per 256 bytes, so that blocks do not simply
  // repeat: byte 0 is 0, byte 256 is 1.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

}  // namespace ostrandel::testing
