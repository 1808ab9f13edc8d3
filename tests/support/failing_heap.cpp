/*
 * Backs the heap functions with malloc and calloc, after should_fail has recorded the request and
 * decided whether to refuse it with null. Tests set the failure conditions and read the counters
 * through failing_heap. This state is process-wide, so it carries over from one test to the next.
 */
#include "tests/support/failing_heap.h"

#include <atomic>
#include <cstdlib>

#include "demux/heap.h"

namespace ostrandel {
namespace {
std::atomic<int> g_fail_in{0};
std::atomic<unsigned long long> g_fail_at_least{0};
std::atomic<unsigned long long> g_allocations{0};
std::atomic<unsigned long long> g_largest{0};

bool should_fail(std::size_t bytes) {
  ++g_allocations;
  unsigned long long seen = g_largest.load();
  // A failed exchange reloads seen, so the loop ends once the stored maximum is at least bytes.
  while (bytes > seen && !g_largest.compare_exchange_weak(seen, bytes)) {
  }
  // A refusal by size leaves the countdown below untouched.
  if (const auto limit = g_fail_at_least.load(); limit && bytes >= limit) return true;
  int n = g_fail_in.load();
  if (n <= 0) return false;
  // With 3 set, two requests pass and the third, finding n at 1, fails and leaves 0.
  g_fail_in = n - 1;
  return n == 1;
}
}  // namespace

namespace heap {
void* allocate(std::size_t bytes) noexcept {
  return should_fail(bytes) ? nullptr : std::malloc(bytes);
}
void* allocate_zeroed(std::size_t count, std::size_t size) noexcept {
  return should_fail(count * size) ? nullptr : std::calloc(count, size);
}
void release(void* block) noexcept {
  std::free(block);
}
}  // namespace heap

namespace testing::failing_heap {
void fail_allocation(int n) {
  g_fail_in = n;
}
void fail_at_least(unsigned long long bytes) {
  g_fail_at_least = bytes;
}
unsigned long long allocations() {
  return g_allocations.load();
}
void reset_largest_request() {
  g_largest = 0;
}
unsigned long long largest_request() {
  return g_largest.load();
}
}  // namespace testing::failing_heap

}  // namespace ostrandel
