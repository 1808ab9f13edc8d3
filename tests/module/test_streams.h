/*
 * Implements the host's stream and receiver interfaces in memory, so a test can pass one in and
 * then inspect what was consumed, counted or stored.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/sample_block.h"
#include "host/text.h"
#include "tests/support/memory_sample_block.h"

namespace ostrandel::testing {

// A config stream over bytes; reads come back short at the end.
class byte_stream final : public stream_reader {
 public:
  explicit byte_stream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Releasing deletes nothing: the object's owner decides its lifetime and must keep it alive
  // while any pointer to it is in use.
  int service_release() noexcept override { return 1; }
  int service_add_ref() noexcept override { return 1; }
  bool service_query(service_ptr<service_base>&, const guid&) override { return false; }
  std::uint32_t read(void* buffer, std::uint32_t count, abort_callback&) override;
  std::uint64_t skip(std::uint64_t count, abort_callback&) override;
  std::uint64_t offset() const { return offset_; }

 private:
  std::vector<std::uint8_t> bytes_;
  // Stays at or below bytes_.size(), or the unsigned subtraction in read and skip would wrap.
  std::uint64_t offset_ = 0;
};

class counting_writer final : public stream_writer {
 public:
  int service_release() noexcept override { return 1; }
  int service_add_ref() noexcept override { return 1; }
  bool service_query(service_ptr<service_base>&, const guid&) override { return false; }
  void write(const void*, std::uint32_t count, abort_callback&) override { written += count; }
  std::uint64_t written = 0;
};

struct text_holder final : text_receiver {
  // The initial text tells a receiver that was never called from one given empty text.
  std::string text = "untouched";
  void set_text(const char* t, std::size_t length) override { text.assign(t, length); }
};

struct bytes_holder final : byte_receiver {
  std::vector<std::uint8_t> bytes{1, 2, 3};
  int calls = 0;
  void set_size(std::size_t size) override {
    ++calls;
    // Old leading bytes stay and added ones are zero: {1, 2, 3} resized to 5 gives {1, 2, 3, 0,
    // 0}. Growth can move the storage, so a pointer from data() is good only until the next call.
    bytes.resize(size);
  }
  void* data() noexcept override { return bytes.data(); }
};

// The module tests' name for the sample block the player lends.
using test_sample_block = memory_sample_block;

}  // namespace ostrandel::testing
