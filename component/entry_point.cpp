// The module's entry point, its client object and the list of service factories.
#include "host/component_client.h"

#include <string>

#include "component/component_services.h"
#include "component/signal_routing.h"

namespace ostrandel {
namespace {

class static_factory final : public service_factory {
 public:
  using service_factory::service_factory;
};

// No setting of ours claims any record of a stored configuration.
void skip_config_records(stream_reader& stream, abort_callback& abort) {
  for (;;) {
    std::uint8_t record_guid[16];
    if (stream.read(record_guid, sizeof record_guid, abort) < sizeof record_guid) return;
    std::uint8_t size[4];
    stream.read_exactly(size, sizeof size, abort);
    stream.skip_exactly(std::uint64_t{size[0]} | std::uint64_t{size[1]} << 8 |
                            std::uint64_t{size[2]} << 16 | std::uint64_t{size[3]} << 24,
                        abort);
  }
}

class client final : public component_client {
 public:
  std::uint32_t client_version() override { return component_client_version; }
  service_factory* service_list() override { return head; }
  void save_config(stream_writer&, abort_callback&) override {}
  void load_config(stream_reader& stream, abort_callback& abort) override {
    skip_config_records(stream, abort);
  }
  void library_path(const char* path, const char* file_name) override {
    library_path_text = path ? path : "";
    file_name_text = file_name ? file_name : "";
  }
  void services_ready(bool ready) override {
    services_initialised = ready;
    if (ready) initialised_once = true;
  }
  bool debug_build() override { return false; }

  // Each new factory goes to the head, so the player walks them in the reverse order.
  void link(service_factory& factory) {
    factory.next = head;
    head = &factory;
  }

  host_services* host = nullptr;
  void* module_instance = nullptr;
  std::string library_path_text;
  std::string file_name_text;
  bool services_initialised = false;
  bool initialised_once = false;
  service_factory* head = nullptr;
};

client g_client;

// Built when the module is loaded, taken down when it is unloaded.
struct module_start {
  static_factory entry{nullptr, &input_entry::class_guid, &flv_input_entry()};
  static_factory type{nullptr, &file_type::class_guid, &flv_file_type()};
  static_factory description{nullptr, &component_description::class_guid,
                             &flv_component_description()};
  static_factory check{nullptr, &stream_check::class_guid, &flv_stream_check()};

  module_start() {
    // Linked first, so that it ends the list, after the player's own three.
    g_client.link(check);
    g_client.link(entry);
    g_client.link(type);
    g_client.link(description);
    route_fatal_signals();
  }
  ~module_start() { restore_fatal_signals(); }
  module_start(const module_start&) = delete;
  module_start& operator=(const module_start&) = delete;
};

module_start g_start;

}  // namespace

const char* module_file_name() noexcept {
  return g_client.file_name_text.c_str();
}

}  // namespace ostrandel

// The module's only exported symbol: on Windows the one name marked for export, elsewhere the
// one the version script keeps global.
#if defined(_WIN32)
#define OSTRANDEL_ENTRY_POINT extern "C" __declspec(dllexport)
#else
#define OSTRANDEL_ENTRY_POINT extern "C" __attribute__((visibility("default")))
#endif

OSTRANDEL_ENTRY_POINT ostrandel::component_client* foobar2000_get_interface(
    ostrandel::host_services* host, void* module_instance) {
  ostrandel::g_client.host = host;
  ostrandel::g_client.module_instance = module_instance;
  ostrandel::set_core_host(host);
  return &ostrandel::g_client;
}
