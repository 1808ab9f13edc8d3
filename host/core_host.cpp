#include "host/host_services.h"

namespace ostrandel {
namespace {

// Stands in until the player hands over its services: it has no classes and keeps no labels.
class no_host final : public host_services {
 public:
  const service_class* find_class(const guid&) override { return nullptr; }
  bool create_instance(const service_class*, std::uint32_t, service_ptr<service_base>&) override {
    return false;
  }
  void call_stack_enter(const char*) noexcept override {}
  void call_stack_leave() noexcept override {}
};

no_host g_no_host;
host_services* g_host = nullptr;

}  // namespace

host_services& core_host() {
  return g_host ? *g_host : g_no_host;
}
void set_core_host(host_services* host) noexcept {
  g_host = host;
}

}  // namespace ostrandel
