#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace ostrandel::cli {
namespace {

// The C runtime's text mode would write "\r\n" for each "\n": the command's output is to be the
// same bytes on every system, so that scripts and comparisons see one form.
struct binary_standard_streams {
  binary_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
};

const binary_standard_streams at_start;

}  // namespace
}  // namespace ostrandel::cli
