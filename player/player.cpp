/*
 * Joins a registry of services to a loaded module and opens media paths through the input entries
 * registered there. An http path is opened first, so that its content type can choose the input
 * before the extension is tried; other paths go by extension alone, and their input is handed a
 * null file. Info readers and decoders are both made through one shared helper. The registry must
 * let go of the module's services before the module is unloaded.
 */
#include "player/player.h"

#include "player/http_filesystem.h"
#include "player/local_filesystem.h"

namespace ostrandel {

player::player(const std::string& module_path,
               std::vector<service_ptr<packet_decoder_entry>> decoders) {
  services_.add(service_ptr<filesystem>(make_service<local_filesystem>().get()));
  services_.add(service_ptr<filesystem>(make_service<http_filesystem>().get()));
  for (auto& d : decoders)
    services_.add(d);
  // The destructor does not run when the constructor throws, and the members would then be
  // destroyed in reverse order, module_ before services_; hence the explicit clean-up below.
  try {
    module_.emplace(module_path, services_);
    module_->register_services(services_);
    module_->services_ready(true);
  } catch (...) {
    // The module's services must go before the module does.
    services_.clear();
    module_.reset();
    throw;
  }
}

player::~player() {
  services_.clear();
  module_.reset();
}

std::string path_extension(const std::string& path) {
  std::string p = path;
  if (p.find("://") != std::string::npos && !local_native_path(p.c_str()))
    p = p.substr(0, p.find_first_of("?#"));
  const std::size_t name = p.find_last_of("/\\");
  const std::size_t dot = p.rfind('.');
  // In "dir.d/name" the last dot comes before the last separator, so it belongs to a folder and
  // the result is empty.
  if (dot == std::string::npos || (name != std::string::npos && dot < name)) return {};
  return p.substr(dot + 1);
}

service_ptr<input_entry> player::input_for(const std::string& path) {
  const std::string extension = path_extension(path);
  for (auto& input : services_.all<input_entry>())
    if (input->accepts_extension(path.c_str(), extension.c_str())) return input;
  return {};
}

service_ptr<input_entry> player::input_for(const std::string& path, file& opened) {
  struct receiver final : text_receiver {
    std::string text;
    void set_text(const char* t, std::size_t n) override { text.assign(t, n); }
  } type;
  if (opened.content_type(type)) {
    // "video/x-flv; charset=..." names the type before its parameters.
    std::string bare = type.text.substr(0, type.text.find(';'));
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t'))
      bare.pop_back();
    for (auto& input : services_.all<input_entry>())
      if (input->accepts_content_type(bare.c_str())) return input;
  }
  // Reached when the file gives no content type or no input accepts it.
  return input_for(path);
}

namespace {

// A stream is opened once, by the player: its content type chooses the input, and the input
// reads the same connection.
template <class Instance, class Open>
service_ptr<Instance> open_instance(player& p, const std::string& path, abort_callback& abort,
                                    Open open) {
  service_ptr<file> opened;
  service_ptr<input_entry> input;
  if (is_http_url(path.c_str())) {
    for (auto& fs : p.services().all<filesystem>())
      if (fs->is_our_path(path.c_str())) {
        // The first file system to claim the path is the only one tried: if its open throws, the
        // error goes to the caller.
        fs->open(opened, path.c_str(), open_mode::read, abort);
        break;
      }
    if (!opened) throw exception_io_no_handler_for_path();
    input = p.input_for(path, *opened);
  } else {
    input = p.input_for(path);
  }
  if (!input) throw exception_io_unsupported_format();
  service_ptr<Instance> instance;
  open(*input, instance, opened.get());
  // An input that returns without making an instance counts as bad data, so callers never receive
  // an empty pointer.
  if (!instance) throw exception_io_data();
  return instance;
}

}  // namespace

service_ptr<input_info_reader> player::open_info_reader(const std::string& path,
                                                        abort_callback& abort) {
  return open_instance<input_info_reader>(
      *this, path, abort, [&](input_entry& input, service_ptr<input_info_reader>& out, file* f) {
        input.open_info_reader(out, f, path.c_str(), abort);
      });
}

service_ptr<input_decoder> player::open_decoder(const std::string& path, abort_callback& abort) {
  return open_instance<input_decoder>(
      *this, path, abort, [&](input_entry& input, service_ptr<input_decoder>& out, file* f) {
        input.open_decoder(out, f, path.c_str(), abort);
      });
}

}  // namespace ostrandel
