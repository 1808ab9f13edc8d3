#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/flv_builder.h"

namespace ostrandel::testing {

// An FLV file taken apart into its tag records, to damage, join or retime real files.
struct flv_record {
  std::uint64_t start;  // offset of the record (its PreviousTagSize field) in the source
  std::uint8_t type;
  std::uint32_t timestamp;
  bytes data;
};

struct flv_parts {
  bytes header;  // the file header up to DataOffset
  std::vector<flv_record> records;
};

// Splits a well-formed file; throws std::runtime_error on anything else.
flv_parts split_flv(const bytes& file);

// Writes the records after `header`, each with its own PreviousTagSize, and the final one.
// `drop_extended` writes only the low 24 bits of each timestamp, as some writers do.
bytes join_flv(const bytes& header, const std::vector<flv_record>& records,
               bool drop_extended = false);

bytes read_file(const std::string& path);

}  // namespace ostrandel::testing
