#pragma once

#include <cstddef>
#include <string>

#include "host/component_client.h"
#include "player/registry.h"
#include "player/shared_library.h"

namespace ostrandel {

// A component module loaded by path and seen only as the player sees it: through its entry
// point, the client object the entry point returns and the client's factory list.
class loaded_module {
 public:
  // Loads the module, hands it `host` and tells it its path. Raises std::runtime_error when
  // the file is not a module or speaks another interface version.
  loaded_module(const std::string& path, host_services& host);
  // Tells the module that its services are going away, then unloads it. Every service it
  // handed out must have been released before.
  ~loaded_module();

  component_client& client() const noexcept { return *client_; }

  // Registers every service of the factory list in list order, from its head; returns how
  // many there were.
  std::size_t register_services(registry& services);
  // Says the services are ready (or no longer are).
  void services_ready(bool ready);

 private:
  shared_library library_;
  component_client* client_ = nullptr;
  bool ready_ = false;
};

}  // namespace ostrandel
