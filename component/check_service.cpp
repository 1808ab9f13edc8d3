/*
 * Offers the stream check as a static service object: it opens the path for reading through the
 * filesystem and hands the file to check_stream, which does the work.
 */
#include "component/component_services.h"
#include "component/file_check.h"
#include "component/static_service.h"

namespace ostrandel {
namespace {

class flv_check final : public static_service<stream_check> {
 public:
  void check_file(const char* path, std::uint32_t depth, check_receiver& out,
                  abort_callback& abort) override {
    service_ptr<file> f;
    filesystem::g_open(f, path, open_mode::read, abort);
    check_stream(f.get(), depth, out, abort);
  }
};

flv_check g_check;

}  // namespace

stream_check& flv_stream_check() {
  return g_check;
}

}  // namespace ostrandel
