/*
 * Resolves a path to an open file through the player's registered file systems.
 */
#include "host/file.h"
#include "host/host_services.h"

namespace ostrandel {

void filesystem::g_open(service_ptr<file>& out, const char* path, open_mode mode,
                        abort_callback& abort) {
  uCallStackTracker label("filesystem::g_open");
  service_enumerator<filesystem> all;
  service_ptr<filesystem> fs;
  while (all.next(fs)) {
    if (fs->is_our_path(path)) {
      // A failure here propagates to the caller; later file systems are not tried.
      fs->open(out, path, mode, abort);
      return;
    }
  }
  throw exception_io_no_handler_for_path();
}

}  // namespace ostrandel
