#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ostrandel {

// The demultiplexer's buffers come from the process heap through these three calls, kept in a
// translation unit of their own so that tests can put a failing heap in its place.
namespace heap {
void* allocate(std::size_t bytes) noexcept;
void* allocate_zeroed(std::size_t count, std::size_t size) noexcept;
void release(void* block) noexcept;
}  // namespace heap

// Owns one heap block of T (trivial types only).
template <class T>
class heap_ptr {
 public:
  heap_ptr() noexcept = default;
  explicit heap_ptr(T* p) noexcept : p_(p) {}
  heap_ptr(heap_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  heap_ptr& operator=(heap_ptr&& o) noexcept {
    reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~heap_ptr() { heap::release(p_); }

  void reset(T* p = nullptr) noexcept { heap::release(std::exchange(p_, p)); }
  T* get() const noexcept { return p_; }
  T& operator[](std::size_t i) const noexcept { return p_[i]; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A heap array that knows its length.
template <class T>
struct heap_array {
  heap_ptr<T> items;
  std::uint32_t count = 0;

  explicit operator bool() const noexcept { return static_cast<bool>(items); }
  T& operator[](std::uint32_t i) const noexcept { return items[i]; }
  void reset() noexcept {
    items.reset();
    count = 0;
  }
};

}  // namespace ostrandel
