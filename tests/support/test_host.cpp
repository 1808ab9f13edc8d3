/*
 * Forwards each call to the registry, then records it for the test to inspect.
 */
#include "tests/support/test_host.h"

namespace ostrandel::testing {

bool test_host::create_instance(const service_class* cls, std::uint32_t index,
                                service_ptr<service_base>& out) {
  // Failed creations are not counted.
  if (!registry::create_instance(cls, index, out)) return false;
  ++instances_created;
  return true;
}

void test_host::call_stack_enter(const char* label) noexcept {
  registry::call_stack_enter(label);
  // A null label is kept as empty text, since std::string cannot be built from null.
  labels.emplace_back(label ? label : "");
  labels_seen.emplace_back(label ? label : "");
}

void test_host::call_stack_leave() noexcept {
  registry::call_stack_leave();
  if (!labels.empty()) labels.pop_back();
}

}  // namespace ostrandel::testing
