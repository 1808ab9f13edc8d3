/*
 * Walks the given folders and prints a line or a JSON object for each file that an input of the
 * player accepts. Each folder is listed and sorted in full before its first file is read. Failures
 * set the shared status to 1 and the scan goes on, except after an abort.
 */
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/track_report.h"
#include "player/playback_decoders.h"

namespace ostrandel::cli {
namespace {

// The regular files under `folder`, sorted; a file given instead of a folder is its own list.
// Folders that cannot be read are reported and passed over.
std::vector<std::string> files_under(const std::string& folder, int& status) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code error;
  if (fs::is_regular_file(folder, error)) return {folder};
  if (!fs::is_directory(folder, error)) {
    // A path that exists but is no folder sets no error, so a fixed text stands in.
    report_failure(folder, error ? error.message() : "Not a folder");
    status = 1;
    return files;
  }
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  // The step to the next entry sets `error` anew before the loop tests it. One entry that cannot
  // be examined is thus passed over, and only a failed step ends the walk.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file(error)) files.push_back(it->path().string());
  if (error) {
    report_failure(folder, error.message());
    status = 1;
  }
  // The order of a directory walk is unspecified; sorting makes the output repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int run_scan(const std::string& module, const scan_options& options) {
  interrupt_abort abort;
  player p(module, playback_decoder_entries());
  int status = 0;
  auto all = nlohmann::ordered_json::array();
  for (const auto& folder : options.folders) {
    for (const auto& path : files_under(folder, status)) {
      // Leaves at once, so with JSON output nothing is printed after an abort.
      if (abort.is_aborting()) {
        report_failure(folder, "User abort");
        return 1;
      }
      if (!p.input_for(path)) continue;
      const track_report r = read_track_report(p, path, abort);
      if (r.error) {
        report_failure(r.path, *r.error);
        status = 1;
      }
      if (options.json)
        all.push_back(report_json(r));
      else
        std::cout << report_line(r) << '\n';
    }
  }
  if (options.json)
    std::cout << all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return status;
}

}  // namespace ostrandel::cli
