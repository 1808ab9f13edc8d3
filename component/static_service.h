#pragma once

#include "host/service.h"

namespace ostrandel {

// A service that lives as long as the module: counting references does nothing, and it answers
// queries for its own class only.
template <class Interface>
class static_service : public Interface {
 public:
  int service_release() noexcept override { return 1; }
  int service_add_ref() noexcept override { return 1; }
  bool service_query(service_ptr<service_base>& out, const guid& cls) override {
    if (!(cls == Interface::class_guid)) return false;
    out = static_cast<service_base*>(this);
    return true;
  }
};

}  // namespace ostrandel
