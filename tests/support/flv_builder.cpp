/*
 * Assembles FLV files in memory, with multi-byte numbers in big-endian order. Builder calls add to
 * out_ and return the builder, so they chain in file order; header comes first because it replaces
 * what was there. tag writes the size of the tag before it and remembers its own for the next. The
 * amf functions return byte strings that nest into a script tag's data.
 */
#include "tests/support/flv_builder.h"

#include <bit>
#include <cstring>

namespace ostrandel::testing {

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes be16(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
bytes be24(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
bytes be32(std::uint32_t v) {
  return be16(v >> 16) + be16(v & 0xFFFF);
}
bytes text(const std::string& s) {
  return bytes(s.begin(), s.end());
}

flv_builder& flv_builder::header(std::uint8_t version, std::uint8_t flags,
                                 std::uint32_t data_offset) {
  out_ = text("FLV") + bytes{version, flags} + be32(data_offset);
  // Zeros fill the gap up to a larger data_offset; a smaller one is written, but the header keeps
  // its 9 bytes.
  if (data_offset > 9) out_.resize(data_offset, 0);
  return *this;
}

flv_builder& flv_builder::raw(const bytes& b) {
  out_ = std::move(out_) + b;
  return *this;
}

flv_builder& flv_builder::tag(std::uint8_t type, std::uint32_t timestamp, const bytes& data,
                              std::int64_t size) {
  // A size of 0 or more overrides the real one, so a tag can claim 0xFFFFFF bytes and hold only a
  // few.
  const auto data_size =
      size < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(size);
  // The low 24 bits of the timestamp come first, the top byte after them: 0x01000002 is written 00
  // 00 02 01.
  out_ = std::move(out_) + be32(previous_tag_size_) + bytes{type} + be24(data_size) +
         be24(timestamp & 0xFFFFFF) + bytes{static_cast<std::uint8_t>(timestamp >> 24)} + be24(0) +
         data;
  // The 11 header bytes count too, so 300 bytes of data give 311. A claimed size is carried on
  // here as well.
  previous_tag_size_ = 11 + data_size;
  return *this;
}

flv_builder& flv_builder::video(std::uint32_t timestamp, std::uint32_t size) {
  bytes data(size, 0x17);
  return tag(9, timestamp, data);
}

flv_builder& flv_builder::mp3(std::uint32_t timestamp, std::uint32_t payload_size) {
  bytes data(1 + payload_size, 0x55);
  data[0] = 0x2F;
  // The checks keep short payloads in bounds: with payload_size 0 only data[0] exists.
  if (payload_size > 0) data[1] = 0xFF;
  if (payload_size > 1) data[2] = 0xFB;
  return audio(timestamp, data);
}

flv_builder& flv_builder::aac(std::uint32_t timestamp, std::uint8_t packet_type,
                              const bytes& payload) {
  return audio(timestamp, bytes{0xAF, packet_type} + payload);
}

namespace amf {

bytes number(double v) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  return bytes{0} + be32(static_cast<std::uint32_t>(bits >> 32)) +
         be32(static_cast<std::uint32_t>(bits));
}
bytes boolean(std::uint8_t v) {
  return {1, v};
}
bytes string(const std::string& s) {
  // The length has 16 bits, so text over 65535 bytes needs long_string.
  return bytes{2} + be16(static_cast<std::uint32_t>(s.size())) + text(s);
}
bytes long_string(const std::string& s) {
  return bytes{12} + be32(static_cast<std::uint32_t>(s.size())) + text(s);
}
bytes key(const std::string& name) {
  return be16(static_cast<std::uint32_t>(name.size())) + text(name);
}
bytes prop(const std::string& name, const bytes& value) {
  return key(name) + value;
}
bytes end() {
  // An empty key, its length 0 in two bytes, then the end marker 9.
  return {0, 0, 9};
}

namespace {
bytes join(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts)
    out = std::move(out) + p;
  return out;
}
}  // namespace

bytes object(std::initializer_list<bytes> props) {
  return bytes{3} + join(props) + end();
}
bytes ecma(std::initializer_list<bytes> props) {
  return bytes{8} + be32(static_cast<std::uint32_t>(props.size())) + join(props) + end();
}
bytes strict(std::initializer_list<bytes> values) {
  // Unlike ecma, this has no end marker: the count alone tells where the array stops.
  return bytes{10} + be32(static_cast<std::uint32_t>(values.size())) + join(values);
}
bytes script(const bytes& value, const std::string& name) {
  return string(name) + value;
}

}  // namespace amf
}  // namespace ostrandel::testing
