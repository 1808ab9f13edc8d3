/*
 * Reads each file's track report and prints it as text, or gathers all of them into one JSON array
 * printed at the end. A failed file sets the status to 1 and the rest are still read.
 */
#include <iostream>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/track_report.h"
#include "player/playback_decoders.h"

namespace ostrandel::cli {

int run_info(const std::string& module, const info_options& options) {
  interrupt_abort abort;
  player p(module, playback_decoder_entries());
  int status = 0;
  auto all = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    const track_report r = read_track_report(p, options.files[i], abort);
    if (r.error) {
      report_failure(r.path, *r.error);
      status = 1;
    }
    if (options.json) {
      // Failed files go in too, so the array matches the arguments one to one.
      all.push_back(report_json(r));
    } else if (!r.error) {
      if (i > 0) std::cout << '\n';
      print_report(std::cout, r);
    }
  }
  if (options.json)
    std::cout << all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return status;
}

}  // namespace ostrandel::cli
