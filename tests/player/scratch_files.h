#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrandel::testing {

// A file of these bytes in the test build tree, named after the running test; returns its path.
std::string write_scratch_file(const std::string& suffix, const std::vector<std::uint8_t>& bytes);

// Bytes that differ from their neighbours, so that a read from the wrong offset shows.
std::vector<std::uint8_t> counting_bytes(std::size_t size);

}  // namespace ostrandel::testing
