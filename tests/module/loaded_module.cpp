/*
 * Loads the module's shared library from a path fixed at build time, finds its one entry point by
 * name and trades the test host for the module's client object. The constructor then walks the
 * client's factory list, creates each service, registers it in the host and remembers the three
 * that tests call directly. Platform differences stay inside the two helpers that load the library
 * and look up the symbol.
 */
#include "tests/module/loaded_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdexcept>
#include <string>

namespace ostrandel::testing {

const char* loaded_module::path() {
  return OSTRANDEL_MODULE_PATH;
}

namespace {

#if defined(_WIN32)
void* load(const char* file) {
  void* handle = LoadLibraryA(file);
  if (!handle)
    throw std::runtime_error(std::string("cannot load ") + file + ": error " +
                             std::to_string(GetLastError()));
  return handle;
}

void* entry_of(void* handle) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), entry_point_name));
}
#else
void* load(const char* file) {
  // Resolving every function symbol now makes a missing one fail here rather than in the middle of
  // a test.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(dlerror());
  return handle;
}

void* entry_of(void* handle) {
  return dlsym(handle, entry_point_name);
}
#endif

}  // namespace

loaded_module::loaded_module(test_host& host) {
  handle_ = load(path());
  auto entry_point = reinterpret_cast<entry_point_function>(entry_of(handle_));
  if (!entry_point) throw std::runtime_error("no entry point");
  client_ = entry_point(&host, handle_);
  for (service_factory* f = client_->service_list(); f; f = f->next) {
    service_ptr<service_base> service;
    f->instance(service);
    host.add(*f->class_guid, service);
    // The raw pointer outlives the local handle, which lets go at the end of each turn; that works
    // because the services are static.
    if (*f->class_guid == input_entry::class_guid)
      entry_ = static_cast<input_entry*>(service.get());
    if (*f->class_guid == file_type::class_guid) type_ = static_cast<file_type*>(service.get());
    if (*f->class_guid == component_description::class_guid)
      description_ = static_cast<component_description*>(service.get());
  }
  if (!entry_ || !type_ || !description_) throw std::runtime_error("a service is missing");
}

loaded_module::~loaded_module() {
  // The module stays mapped: the host's registry may still hold its static services.
}

std::vector<guid> loaded_module::factory_classes() const {
  std::vector<guid> out;
  for (service_factory* f = client_->service_list(); f; f = f->next)
    out.push_back(*f->class_guid);
  return out;
}

}  // namespace ostrandel::testing
