/*
 * Gives each test a host wired to the loaded module, with files kept in memory and a decoder that
 * follows a script. A test stores bytes under a "mem:" path, then opens an info reader or decoder
 * by that path alone. No file object is passed, so the module has to find the file system through
 * the host.
 */
#pragma once

#include <map>
#include <string>

#include "tests/module/loaded_module.h"
#include "tests/module/test_streams.h"
#include "tests/support/flv_builder.h"
#include "tests/support/memory_file.h"
#include "tests/support/recording_track_info.h"
#include "tests/support/scripted_decoder.h"

namespace ostrandel::testing {

// Claims "mem:" paths and opens the files put in it.
class memory_filesystem final : public filesystem {
 public:
  std::map<std::string, service_ptr<memory_file>> files;
  // The counts do nothing because the object is a plain fixture member, which no handle may
  // delete.
  int service_release() noexcept override { return 1; }
  int service_add_ref() noexcept override { return 1; }
  bool service_query(service_ptr<service_base>&, const guid&) override { return false; }
  bool is_our_path(const char* path) override { return std::string(path).rfind("mem:", 0) == 0; }
  void open(service_ptr<file>& out, const char* path, open_mode, abort_callback& abort) override {
    auto it = files.find(path);
    if (it == files.end()) throw exception_io("Object not found");
    it->second->rewind(abort);  // an open file starts at its beginning
    // Every open of a path shares one object, so a second open also rewinds the first.
    out = it->second.get();
  }
};

// The module loaded into a test host that has a memory file system and one scripted
// packet-decoder entry.
struct module_fixture {
  memory_filesystem fs;
  service_ptr<scripted_decoder_entry> decoders = scripted_decoder_entry::make();
  // Order matters: the host is built before the module that registers in it, and destroyed before
  // the file system it refers to.
  test_host host;
  loaded_module module{host};
  abort_callback_none abort;

  module_fixture() {
    host.add(service_ptr<filesystem>(&fs));
    host.add(service_ptr<packet_decoder_entry>(decoders.get()));
  }
  scripted_decoder& decoder() { return *decoders->decoder; }

  service_ptr<memory_file> put(const std::string& path, const bytes& data) {
    auto f = memory_file::make(data);
    fs.files[path] = f;
    return f;
  }
  service_ptr<input_info_reader> info_reader(const std::string& path) {
    service_ptr<input_info_reader> r;
    module.entry().open_info_reader(r, nullptr, path.c_str(), abort);
    return r;
  }
  service_ptr<input_decoder> decoder_for(const std::string& path) {
    service_ptr<input_decoder> d;
    module.entry().open_decoder(d, nullptr, path.c_str(), abort);
    return d;
  }
};

}  // namespace ostrandel::testing
