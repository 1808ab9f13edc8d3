#pragma once

#include <atomic>

#include "host/service.h"

namespace ostrandel {

// A heap-allocated service with an atomic reference count: handles may be taken and released
// on any thread, and the last release deletes it. It answers the class of its interface, when
// that interface has one; a service that answers more classes overrides the query.
template <class Derived, class Interface>
class counted : public Interface {
 public:
  int service_add_ref() noexcept override { return refs_.fetch_add(1) + 1; }
  int service_release() noexcept override {
    const int left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
  bool service_query(service_ptr<service_base>& out, const guid& cls) override {
    if constexpr (requires { Interface::class_guid; }) {
      if (cls == Interface::class_guid) {
        out = static_cast<service_base*>(this);
        return true;
      }
    }
    return false;
  }

  // For tests and diagnostics only: the count may change on another thread at any time.
  int references() const noexcept { return refs_.load(); }

 private:
  std::atomic<int> refs_{0};
};

// Makes a Derived and hands it out in a handle that holds the only reference.
template <class Derived, class... Args>
service_ptr<Derived> make_service(Args&&... args) {
  return service_ptr<Derived>(new Derived(std::forward<Args>(args)...));
}

}  // namespace ostrandel
