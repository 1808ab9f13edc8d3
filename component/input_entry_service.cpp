/*
 * Decides from a content type or an extension whether the input is FLV, and builds the instance
 * that reads it. Both tests look at the text alone and open nothing. The three open calls go
 * through create_input and differ in the flavour built and in the reason passed on, which
 * open_input acts on.
 */
#include <cstring>

#include "component/component_services.h"
#include "component/flv_input.h"
#include "component/open_input.h"
#include "component/static_service.h"

namespace ostrandel {
namespace {

bool is_flv(const char* three) {
  // Folds ASCII capitals only, 'F' (70) to 'f' (102), whatever the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(three[0]) == 'f' && lower(three[1]) == 'l' && lower(three[2]) == 'v';
}

class flv_entry final : public static_service<input_entry> {
 public:
  bool accepts_content_type(const char* type) override {
    const std::size_t n = std::strlen(type);
    // Only the last three characters count, so "video/x-flv" passes; the length test keeps the
    // pointer from landing before the start of a shorter text.
    return n >= 3 && is_flv(type + n - 3);
  }
  bool accepts_extension(const char*, const char* extension) override {
    return std::strlen(extension) == 3 && is_flv(extension);
  }
  void open_decoder(service_ptr<input_decoder>& out, file* hint, const char* path,
                    abort_callback& abort) override {
    create_input<flv_input_decoder>(out, hint, path, open_reason_decode, abort);
  }
  void open_info_reader(service_ptr<input_info_reader>& out, file* hint, const char* path,
                        abort_callback& abort) override {
    create_input<flv_input_info_reader>(out, hint, path, open_reason_info_read, abort);
  }
  // Tags are never written: the opening refuses this before it touches the path.
  void open_info_writer(service_ptr<service_base>&, file* hint, const char* path,
                        abort_callback& abort) override {
    // Stays empty, since create_input assigns it only after open_input returns.
    service_ptr<input_info_reader> never;
    create_input<flv_input_info_reader>(never, hint, path, open_reason_info_write, abort);
  }
  void extended_data(file*, const char*, const guid&, byte_receiver& out,
                     abort_callback&) override {
    out.set_size(0);
  }
  std::uint32_t entry_flags() override { return 0; }
};

flv_entry g_entry;

}  // namespace

input_entry& flv_input_entry() {
  return g_entry;
}

}  // namespace ostrandel
