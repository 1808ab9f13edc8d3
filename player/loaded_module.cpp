/*
 * Loads a component library, obtains its client object and passes the client's services to a
 * registry. The constructor keeps the client only if its interface version matches;
 * register_services() then walks the factory list, and services_ready() records what was last
 * announced. From that record the destructor withdraws the announcement while the library is still
 * loaded.
 */
#include "player/loaded_module.h"

#include <stdexcept>

namespace ostrandel {
namespace {

// A corrupt list must not hang the player.
constexpr std::size_t factory_limit = 4096;

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A throw in the body still destroys library_, which is already constructed.
loaded_module::loaded_module(const std::string& path, host_services& host) : library_(path) {
  void* entry = library_.symbol(entry_point_name);
  if (!entry) throw std::runtime_error(path + " has no entry point " + entry_point_name);
  client_ = reinterpret_cast<entry_point_function>(entry)(&host, library_.native_handle());
  if (!client_) throw std::runtime_error(path + ": the entry point returned no client");
  const std::uint32_t version = client_->client_version();
  if (version != component_client_version)
    throw std::runtime_error(path + " speaks interface version " + std::to_string(version) +
                             ", the player " + std::to_string(component_client_version));
  client_->library_path(path.c_str(), file_name_of(path).c_str());
}

loaded_module::~loaded_module() {
  if (ready_) client_->services_ready(false);
}

std::size_t loaded_module::register_services(registry& services) {
  std::size_t count = 0;
  for (service_factory* f = client_->service_list(); f; f = f->next) {
    // Entries that register nothing count too; the 4096th is accepted, the next one raises.
    if (++count > factory_limit) throw std::runtime_error("the module's service list does not end");
    if (!f->class_guid) continue;
    service_ptr<service_base> service;
    f->instance(service);
    if (service) services.add(*f->class_guid, std::move(service));
  }
  return count;
}

void loaded_module::services_ready(bool ready) {
  client_->services_ready(ready);
  ready_ = ready;
}

}  // namespace ostrandel
