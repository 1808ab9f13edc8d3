#pragma once

#include <cstdint>

#include "host/guid.h"
#include "host/service.h"

namespace ostrandel {

// A class of services as the player's registry knows it; opaque to the component.
struct service_class;

// The player's service interface, handed to the component through foobar2000_get_interface.
class host_services {
 public:
  // Null when the player has no such class; creating from null fails at index 0.
  virtual const service_class* find_class(const guid& cls) = 0;
  // The class's instance at `index`, in registration order; false past the last one.
  virtual bool create_instance(const service_class* cls, std::uint32_t index,
                               service_ptr<service_base>& out) = 0;
  // The player's call-stack labels, shown in its crash reports.
  virtual void call_stack_enter(const char* label) noexcept = 0;
  virtual void call_stack_leave() noexcept = 0;

 protected:
  ~host_services() = default;
};

// The player the component was handed at load; set by the entry point.
host_services& core_host();
void set_core_host(host_services* host) noexcept;

// Holds a call-stack label for its lifetime.
class uCallStackTracker {
 public:
  explicit uCallStackTracker(const char* label) noexcept { core_host().call_stack_enter(label); }
  ~uCallStackTracker() { core_host().call_stack_leave(); }
  uCallStackTracker(const uCallStackTracker&) = delete;
  uCallStackTracker& operator=(const uCallStackTracker&) = delete;
};

// Creates the instances of class T (T::class_guid) one index after another.
template <class T>
class service_enumerator {
 public:
  service_enumerator() : host_(core_host()), cls_(host_.find_class(T::class_guid)) {}

  // The next instance, releasing the one `out` held; false when the list is exhausted.
  bool next(service_ptr<T>& out) {
    service_ptr<service_base> obj;
    if (!host_.create_instance(cls_, index_++, obj)) return false;
    out.attach(static_cast<T*>(obj.detach()));
    return true;
  }

 private:
  host_services& host_;
  const service_class* cls_;
  std::uint32_t index_ = 0;
};

}  // namespace ostrandel
