#pragma once

namespace ostrandel::testing {

// The unit tests' heap: the real one, except that it can be told to fail an allocation.
namespace failing_heap {
// The Nth allocation from now (1-based) fails, and only that one; 0 clears it.
void fail_allocation(int n);
// Every allocation of at least `bytes` fails while set; 0 clears it.
void fail_at_least(unsigned long long bytes);
// Allocations made so far.
unsigned long long allocations();
// The largest block asked for since the start, or since the last reset.
unsigned long long largest_request();
void reset_largest_request();
}  // namespace failing_heap

}  // namespace ostrandel::testing
