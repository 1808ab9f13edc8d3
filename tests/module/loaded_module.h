#pragma once

#include <string>
#include <vector>

#include "host/component_client.h"
#include "host/input.h"
#include "tests/support/test_host.h"

namespace ostrandel::testing {

// The module as the player meets it: loaded by path, reached through its entry point alone,
// its factories registered in the test host beside the host's own services.
class loaded_module {
 public:
  explicit loaded_module(test_host& host);
  ~loaded_module();
  loaded_module(const loaded_module&) = delete;
  loaded_module& operator=(const loaded_module&) = delete;

  component_client& client() { return *client_; }
  // The class GUIDs of the factory list, in the order the player walks it.
  std::vector<guid> factory_classes() const;

  input_entry& entry() { return *entry_; }
  file_type& type() { return *type_; }
  component_description& description() { return *description_; }

  static const char* path();

 private:
  void* handle_ = nullptr;
  component_client* client_ = nullptr;
  input_entry* entry_ = nullptr;
  file_type* type_ = nullptr;
  component_description* description_ = nullptr;
};

}  // namespace ostrandel::testing
