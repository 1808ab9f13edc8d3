/*
 * Sets up the services, loads the module against them, and opens files through the first input
 * that accepts the extension. The registry holds services from the module, so it has to be emptied
 * while the module is still loaded, both in the destructor and when construction fails.
 */
#include "player/player.h"

#include "player/local_filesystem.h"

namespace ostrandel {

player::player(const std::string& module_path,
               std::vector<service_ptr<packet_decoder_entry>> decoders) {
  // Added before the module is loaded, as its constructor already receives the registry.
  services_.add(service_ptr<filesystem>(make_service<local_filesystem>().get()));
  for (auto& d : decoders)
    services_.add(d);
  try {
    module_.emplace(module_path, services_);
    module_->register_services(services_);
    module_->services_ready(true);
  } catch (...) {
    // The module's services must go before the module does.
    services_.clear();
    module_.reset();
    // ~player does not run for a half-built object, so the cleanup above has to happen here.
    throw;
  }
}

player::~player() {
  // Left to themselves, the members would be destroyed in reverse order, module_ before services_.
  services_.clear();
  module_.reset();
}

std::string path_extension(const std::string& path) {
  const std::size_t name = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  // In "a.b/c" the last dot comes before the last separator and belongs to the folder, so the
  // result is empty; "x.tar.gz" gives "gz".
  if (dot == std::string::npos || (name != std::string::npos && dot < name)) return {};
  return path.substr(dot + 1);
}

service_ptr<input_entry> player::input_for(const std::string& path) {
  const std::string extension = path_extension(path);
  for (auto& input : services_.all<input_entry>())
    if (input->accepts_extension(path.c_str(), extension.c_str())) return input;
  return {};
}

service_ptr<input_info_reader> player::open_info_reader(const std::string& path,
                                                        abort_callback& abort) {
  service_ptr<input_entry> input = input_for(path);
  if (!input) throw exception_io_unsupported_format();
  service_ptr<input_info_reader> reader;
  input->open_info_reader(reader, nullptr, path.c_str(), abort);
  // An input that returns without an error but sets no reader counts as bad data, so callers never
  // get an empty pointer.
  if (!reader) throw exception_io_data();
  return reader;
}

service_ptr<input_decoder> player::open_decoder(const std::string& path, abort_callback& abort) {
  service_ptr<input_entry> input = input_for(path);
  if (!input) throw exception_io_unsupported_format();
  service_ptr<input_decoder> decoder;
  input->open_decoder(decoder, nullptr, path.c_str(), abort);
  if (!decoder) throw exception_io_data();
  return decoder;
}

}  // namespace ostrandel
