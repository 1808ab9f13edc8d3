#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/input.h"
#include "host/packet_decoder.h"
#include "player/loaded_module.h"
#include "player/registry.h"

namespace ostrandel {

// The stand-in player: its own services (the local file system and the given decoder
// entries) registered first, then the services of the module loaded from `module_path`.
class player {
 public:
  player(const std::string& module_path, std::vector<service_ptr<packet_decoder_entry>> decoders);
  // Releases every service, the module's included, then unloads the module.
  ~player();
  player(const player&) = delete;
  player& operator=(const player&) = delete;

  registry& services() noexcept { return services_; }
  const loaded_module& module() const noexcept { return *module_; }

  // The first input entry that claims the path by its extension; empty when none does.
  service_ptr<input_entry> input_for(const std::string& path);
  // For a file opened already: the first that claims its content type, else its extension.
  service_ptr<input_entry> input_for(const std::string& path, file& opened);
  // Raise exception_io_unsupported_format when no input claims the path, and whatever the
  // input raises. An http:// or https:// stream is opened first, its content type asked, and
  // the open file handed to the input.
  service_ptr<input_info_reader> open_info_reader(const std::string& path, abort_callback& abort);
  service_ptr<input_decoder> open_decoder(const std::string& path, abort_callback& abort);

 private:
  registry services_;
  std::optional<loaded_module> module_;
};

// The extension of the last path component, without its dot; empty when it has none. In a URL
// (a path with a scheme) the query and fragment are not part of it.
std::string path_extension(const std::string& path);

}  // namespace ostrandel
