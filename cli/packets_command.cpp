/*
 * Decodes a file with a tracing decoder that records the payloads it is handed, and prints a line
 * for each one. The decoder entry and this command share the trace; the audio itself is thrown
 * away.
 */
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "cli/check_report.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/track_report.h"
#include "player/audio_block.h"
#include "player/tracing_decoder.h"

namespace ostrandel::cli {

int run_packets(const std::string& module, const packets_options& options) {
  interrupt_abort abort;
  auto trace = std::make_shared<payload_trace>();
  player p(module, {make_tracing_decoder_entry(trace)});
  // Index of the first payload not yet looked at, kept between calls of print_new. Skipped
  // pre-roll payloads advance it too.
  std::size_t printed = 0;
  const auto print_new = [&] {
    for (; printed < trace->payloads.size(); ++printed) {
      const traced_payload& t = trace->payloads[printed];
      if (t.pre_roll && !options.pre_roll) continue;
      std::printf("%" PRIu32 " %08" PRIx32 "%s\n", t.size, t.crc32, t.pre_roll ? " pre-roll" : "");
    }
  };
  try {
    service_ptr<input_decoder> decoder = p.open_decoder(options.file, abort);
    decoder->start_playback(0, 0, abort);
    if (options.seek) decoder->seek_to_time(*options.seek, abort);
    audio_block block;
    while (decoder->decode_next(block, abort))
      print_new();
    // The call that ended the loop may have added payloads without giving a block.
    print_new();
    return 0;
  } catch (...) {
    // Shows the payloads that led up to the failure.
    print_new();
    std::fflush(stdout);
    report_failure(options.file,
                   explained_failure(p, options.file, current_exception_message(), abort));
    return 1;
  }
}

}  // namespace ostrandel::cli
