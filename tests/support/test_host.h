#pragma once

#include <string>
#include <vector>

#include "player/registry.h"

namespace ostrandel::testing {

// The player's registry as the component's host in a test, keeping a record of what the
// component asked of it: the labels as text (they outlive the module that named them) and the
// instances it created.
class test_host final : public registry {
 public:
  // Becomes the component's host for its lifetime.
  test_host() { set_core_host(this); }
  ~test_host() { set_core_host(nullptr); }

  std::vector<std::string> labels;       // held right now, innermost last
  std::vector<std::string> labels_seen;  // every label ever entered
  int instances_created = 0;

  bool create_instance(const service_class* cls, std::uint32_t index,
                       service_ptr<service_base>& out) override;
  void call_stack_enter(const char* label) noexcept override;
  void call_stack_leave() noexcept override;
};

}  // namespace ostrandel::testing
