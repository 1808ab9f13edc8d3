#include "tests/support/test_host.h"

namespace ostrandel::testing {

void test_host::add(const guid& cls, service_ptr<service_base> service) {
  for (auto& e : classes_)
    if (e.cls == cls) {
      e.services.push_back(std::move(service));
      return;
    }
  classes_.push_back({cls, {std::move(service)}});
}

const service_class* test_host::find_class(const guid& cls) {
  for (auto& e : classes_)
    if (e.cls == cls) return reinterpret_cast<const service_class*>(&e);
  return nullptr;
}

bool test_host::create_instance(const service_class* cls, std::uint32_t index,
                                service_ptr<service_base>& out) {
  const auto* e = reinterpret_cast<const entry*>(cls);
  if (!e || index >= e->services.size()) return false;
  ++instances_created;
  out = e->services[index];
  return true;
}

void test_host::call_stack_enter(const char* label) noexcept {
  labels.emplace_back(label);
  labels_seen.emplace_back(label);
}

void test_host::call_stack_leave() noexcept {
  labels.pop_back();
}

}  // namespace ostrandel::testing
