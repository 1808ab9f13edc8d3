#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ostrandel::testing {

using bytes = std::vector<std::uint8_t>;

bytes operator+(bytes a, const bytes& b);

// Big-endian numbers and raw text, for spelling out fixtures byte by byte.
bytes be16(std::uint32_t v);
bytes be24(std::uint32_t v);
bytes be32(std::uint32_t v);
bytes text(const std::string& s);

// Writes an FLV file: the 9-byte header, then tag records (PreviousTagSize, 11-byte tag
// header, data). Every fixture shows exactly the bytes it is about.
class flv_builder {
 public:
  // "FLV", version, TypeFlags, DataOffset; pads with zero bytes up to DataOffset.
  flv_builder& header(std::uint8_t version = 1, std::uint8_t flags = 5,
                      std::uint32_t data_offset = 9);
  flv_builder& raw(const bytes& b);
  // A whole tag record; `size` overrides the DataSize field (to claim more than is there).
  flv_builder& tag(std::uint8_t type, std::uint32_t timestamp, const bytes& data,
                   std::int64_t size = -1);
  flv_builder& audio(std::uint32_t timestamp, const bytes& data) { return tag(8, timestamp, data); }
  flv_builder& video(std::uint32_t timestamp, std::uint32_t size);
  flv_builder& script(const bytes& data) { return tag(18, 0, data); }
  // An MP3 tag (header byte 0x2F) whose payload starts with a frame sync.
  flv_builder& mp3(std::uint32_t timestamp, std::uint32_t payload_size = 16);
  // An AAC tag: header byte 0xAF, AACPacketType, then the payload.
  flv_builder& aac(std::uint32_t timestamp, std::uint8_t packet_type, const bytes& payload);

  // The final PreviousTagSize, naming the last tag, as real writers end a file.
  flv_builder& trailer() { return raw(be32(previous_tag_size_)); }

  const bytes& data() const { return out_; }
  std::uint64_t size() const { return out_.size(); }

 private:
  bytes out_;
  std::uint32_t previous_tag_size_ = 0;
};

// AMF0 values for script-data fixtures.
namespace amf {
bytes number(double v);
bytes boolean(std::uint8_t v);
bytes string(const std::string& s);
bytes long_string(const std::string& s);
bytes key(const std::string& name);
bytes prop(const std::string& name, const bytes& value);
bytes end();  // 00 00 09
bytes object(std::initializer_list<bytes> props);
bytes ecma(std::initializer_list<bytes> props);
bytes strict(std::initializer_list<bytes> values);
// The usual script: the string "onMetaData" followed by `value`.
bytes script(const bytes& value, const std::string& name = "onMetaData");
}  // namespace amf

}  // namespace ostrandel::testing
