#pragma once

#include <deque>
#include <string>
#include <vector>

#include "host/host_services.h"

namespace ostrandel::testing {

// A player registry for tests: services registered per class, handed out by index in
// registration order; it keeps the call-stack labels the component holds.
class test_host final : public host_services {
 public:
  // Becomes the component's host for its lifetime.
  test_host() { set_core_host(this); }
  ~test_host() { set_core_host(nullptr); }

  template <class T>
  void add(service_ptr<T> service) {
    add(T::class_guid, service_ptr<service_base>(service.get()));
  }
  void add(const guid& cls, service_ptr<service_base> service);

  std::vector<std::string> labels;       // held right now, innermost last
  std::vector<std::string> labels_seen;  // every label ever entered
  int instances_created = 0;

  const service_class* find_class(const guid& cls) override;
  bool create_instance(const service_class* cls, std::uint32_t index,
                       service_ptr<service_base>& out) override;
  void call_stack_enter(const char* label) noexcept override;
  void call_stack_leave() noexcept override;

 private:
  struct entry {
    guid cls;
    std::vector<service_ptr<service_base>> services;
  };
  // A deque, so that the class handles find_class gave out stay valid when classes are added.
  std::deque<entry> classes_;
};

}  // namespace ostrandel::testing
