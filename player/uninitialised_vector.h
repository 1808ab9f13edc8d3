#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace ostrandel {

// An allocator whose resize() leaves new elements of a trivial type as they come: for sample
// buffers that are written whole right after they grow, where zeroing first costs a pass.
template <class T>
struct uninitialised_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = uninitialised_allocator<U>;
  };
  uninitialised_allocator() noexcept = default;
  template <class U>
  uninitialised_allocator(const uninitialised_allocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using uninitialised_vector = std::vector<T, uninitialised_allocator<T>>;

}  // namespace ostrandel
