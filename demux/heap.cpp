/*
 * Forwards each call straight to the C heap, so failure is a null result, not an exception.
 */
#include "demux/heap.h"

#include <cstdlib>

namespace ostrandel::heap {

void* allocate(std::size_t bytes) noexcept {
  return std::malloc(bytes);
}
void* allocate_zeroed(std::size_t count, std::size_t size) noexcept {
  return std::calloc(count, size);
}
void release(void* block) noexcept {
  std::free(block);
}

}  // namespace ostrandel::heap
