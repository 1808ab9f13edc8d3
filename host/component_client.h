#pragma once

#include <cstdint>

#include "host/abort.h"
#include "host/file.h"
#include "host/host_services.h"
#include "host/service.h"

namespace ostrandel {

// One entry of the module's service list: the operation table, the next factory, the class
// it serves and the service itself, in that order. The player walks the list from its head
// and registers every service.
class service_factory {
 public:
  service_factory(service_factory* next_factory, const guid* cls, service_base* service)
      : next(next_factory), class_guid(cls), object(service) {}

  // The service, with a reference for the caller.
  virtual void instance(service_ptr<service_base>& out) { out = object; }

  service_factory* next;
  const guid* class_guid;
  service_base* object;

 protected:
  ~service_factory() = default;
};

// What foobar2000_get_interface hands the player.
class component_client {
 public:
  virtual std::uint32_t client_version() = 0;
  virtual service_factory* service_list() = 0;
  virtual void save_config(stream_writer& stream, abort_callback& abort) = 0;
  virtual void load_config(stream_reader& stream, abort_callback& abort) = 0;
  // Copies of both texts are kept.
  virtual void library_path(const char* path, const char* file_name) = 0;
  virtual void services_ready(bool ready) = 0;
  virtual bool debug_build() = 0;

 protected:
  ~component_client() = default;
};

inline constexpr std::uint32_t component_client_version = 76;
inline constexpr const char* entry_point_name = "foobar2000_get_interface";

// The signature of the entry point a module exports under entry_point_name; each call stores
// both arguments.
using entry_point_function = component_client* (*)(host_services* host, void* module_instance);

}  // namespace ostrandel
