// A stand-in component for the player's loader tests: a client, a factory list of two
// services, and an input that opens its path through the player's file systems. Built once per
// FAKE_MODULE_VARIANT: 0 as it should be, 1 answering another interface version, 2 without
// the entry point.
#include <atomic>
#include <cstring>
#include <string>

#include "host/component_client.h"
#include "host/input.h"
#include "tests/player/fake_module_log.h"

namespace {

using namespace ostrandel;

std::string g_log;
host_services* g_host = nullptr;
std::atomic<int> g_refs{0};  // references the player holds on the services

void note(const std::string& line) {
  g_log += line;
  g_log += '\n';
}

template <class Interface>
class fake_service : public Interface {
 public:
  int service_add_ref() noexcept override { return ++g_refs; }
  int service_release() noexcept override { return --g_refs; }
  bool service_query(service_ptr<service_base>& out, const guid& cls) override {
    if (!(cls == Interface::class_guid)) return false;
    out = static_cast<service_base*>(this);
    return true;
  }
};

class fake_input final : public fake_service<input_entry> {
 public:
  bool accepts_content_type(const char*) override { return false; }
  bool accepts_extension(const char*, const char* extension) override {
    return std::strcmp(extension, "fake") == 0;
  }
  void open_decoder(service_ptr<input_decoder>&, file*, const char*, abort_callback&) override {
    throw exception_io_unsupported_format();
  }
  // Opens the path through the player's file systems (their exceptions come through here),
  // then refuses the file with a message of the module's own.
  void open_info_reader(service_ptr<input_info_reader>&, file*, const char* path,
                        abort_callback& abort) override {
    if (!g_host) throw exception_io_no_handler_for_path();
    service_ptr<service_base> obj;
    const service_class* cls = g_host->find_class(filesystem::class_guid);
    for (std::uint32_t i = 0; g_host->create_instance(cls, i, obj); ++i) {
      auto* fs = static_cast<filesystem*>(obj.get());
      if (!fs->is_our_path(path)) continue;
      service_ptr<file> f;
      fs->open(f, path, open_mode::read, abort);
      throw exception_io("refused by the fake module");
    }
    throw exception_io_no_handler_for_path();
  }
  void open_info_writer(service_ptr<service_base>&, file*, const char*, abort_callback&) override {
    throw exception_io_unsupported_format();
  }
  void extended_data(file*, const char*, const guid&, byte_receiver& out,
                     abort_callback&) override {
    out.set_size(0);
  }
  std::uint32_t entry_flags() override { return 0; }
};

class fake_description final : public fake_service<component_description> {
 public:
  void file_name(text_receiver& out) override { out.set_text("fake", 4); }
  void component_name(text_receiver& out) override { out.set_text("Fake", 4); }
  void component_version(text_receiver& out) override { out.set_text("1", 1); }
  void about_text(text_receiver& out) override { out.set_text("", 0); }
};

fake_input g_input;
fake_description g_description;

class fake_factory final : public service_factory {
 public:
  using service_factory::service_factory;
};

// Linked head first: the player walks the description, then the input.
fake_factory g_input_factory(nullptr, &input_entry::class_guid, &g_input);
fake_factory g_description_factory(&g_input_factory, &component_description::class_guid,
                                   &g_description);

class fake_client final : public component_client {
 public:
  std::uint32_t client_version() override {
    return FAKE_MODULE_VARIANT == 1 ? component_client_version - 1 : component_client_version;
  }
  service_factory* service_list() override { return &g_description_factory; }
  void save_config(stream_writer&, abort_callback&) override {}
  void load_config(stream_reader&, abort_callback&) override {}
  void library_path(const char* path, const char* file_name) override {
    note(std::string("library_path ") + path + " " + file_name);
  }
  void services_ready(bool ready) override {
    note(std::string("services_ready ") + (ready ? "1" : "0") + " refs " +
         std::to_string(g_refs.load()));
  }
  bool debug_build() override { return false; }
};

// The variant without an entry point has no use for it.
[[maybe_unused]] fake_client g_client;

}  // namespace

#if FAKE_MODULE_VARIANT != 2
extern "C" __attribute__((visibility("default"))) ostrandel::component_client*
foobar2000_get_interface(ostrandel::host_services* host, void*) {
  g_host = host;
  note(host ? "entry with host" : "entry without host");
  return &g_client;
}
#endif

// For the tests only, which open the module a second time to read it.
extern "C" __attribute__((visibility("default"))) const char* fake_module_log() {
  return g_log.c_str();
}
