#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/host_services.h"
#include "host/service.h"

namespace ostrandel {

// The player's service registry: the services of the loaded module beside the player's own,
// per class, handed out by index in the order they were registered. The tests' host is one
// too, with a record of what was asked of it on top.
class registry : public host_services {
 public:
  registry();
  registry(const registry&) = delete;
  registry& operator=(const registry&) = delete;
  ~registry();

  void add(const guid& cls, service_ptr<service_base> service);
  template <class T>
  void add(const service_ptr<T>& service) {
    add(T::class_guid, service_ptr<service_base>(service.get()));
  }

  // Every registered service of class T, in registration order.
  template <class T>
  std::vector<service_ptr<T>> all() {
    std::vector<service_ptr<T>> out;
    const service_class* cls = find_class(T::class_guid);
    service_ptr<service_base> obj;
    for (std::uint32_t i = 0; create_instance(cls, i, obj); ++i)
      out.emplace_back(static_cast<T*>(obj.get()));
    return out;
  }

  // Releases every service, the most recently registered class first.
  void clear() noexcept;

  // The call-stack labels held right now, innermost last; valid while they are held.
  const std::vector<const char*>& labels() const noexcept { return labels_; }

  const service_class* find_class(const guid& cls) override;
  bool create_instance(const service_class* cls, std::uint32_t index,
                       service_ptr<service_base>& out) override;
  void call_stack_enter(const char* label) noexcept override;
  void call_stack_leave() noexcept override;

 private:
  struct class_entry {
    guid cls;
    std::vector<service_ptr<service_base>> services;
  };
  // Entries are never moved, so the opaque class handles stay valid.
  std::vector<std::unique_ptr<class_entry>> classes_;
  // Room is reserved up front so that entering a label never allocates; labels nested deeper
  // than that are counted, not kept.
  std::vector<const char*> labels_;
  std::size_t labels_too_deep_ = 0;
};

}  // namespace ostrandel
