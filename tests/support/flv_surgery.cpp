/*
 * Takes an FLV byte string apart into its header and tag records, and writes records back out
 * through flv_builder. Joining uses only the type, timestamp and data of a record, so the
 * PreviousTagSize fields are computed anew rather than copied.
 */
#include "tests/support/flv_surgery.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ostrandel::testing {
namespace {

std::uint32_t be(const bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i)
    v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

}  // namespace

flv_parts split_flv(const bytes& file) {
  flv_parts parts;
  const std::uint32_t data_offset = be(file, 5, 4);
  parts.header.assign(file.begin(), file.begin() + data_offset);
  std::size_t at = data_offset;
  // A record has 15 bytes before its data: 4 of PreviousTagSize and 11 of tag header. The final
  // PreviousTagSize is only 4 bytes long, so the loop stops there.
  while (at + 15 <= file.size()) {
    const std::uint32_t size = be(file, at + 5, 3);
    if (at + 15 + size > file.size()) throw std::runtime_error("tag runs past the end");
    // The byte after the low 24 bits holds the top 8: bytes 00 00 01 followed by 02 give
    // 0x02000001.
    const std::uint32_t timestamp = be(file, at + 11, 1) << 24 | be(file, at + 8, 3);
    const auto data = file.begin() + static_cast<long>(at + 15);
    parts.records.push_back({at, file[at + 4], timestamp, bytes(data, data + size)});
    at += 15 + size;
  }
  return parts;
}

bytes join_flv(const bytes& header, const std::vector<flv_record>& records, bool drop_extended) {
  flv_builder f;
  f.raw(header);
  for (const flv_record& r : records)
    f.tag(r.type, drop_extended ? r.timestamp & 0xFFFFFF : r.timestamp, r.data);
  return f.trailer().data();
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ostrandel::testing
