/*
 * Plays one file through the decoders and writes the blocks to a WAV file, from an optional start
 * time and for an optional length. The first block fixes the sample rate and channel count, and
 * the writer is made only then. Failures are raised up to run_decode, which reports them and
 * returns 1.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/check_report.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/track_report.h"
#include "player/audio_block.h"
#include "player/playback_decoders.h"

namespace ostrandel::cli {
namespace {

// The whole text must be a number from 1 to 999999: "44100" gives 44100, while "44100 Hz", "0" or
// a missing field gives the fallback.
std::uint32_t tech_number(const track_record& info, const char* name, std::uint32_t fallback) {
  const char* v = info.tech_field(name);
  if (!v) return fallback;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  return end != v && *end == '\0' && n > 0 && n < 1000000 ? static_cast<std::uint32_t>(n)
                                                          : fallback;
}

// Plays the file into the WAV file; raises on any failure.
void decode_to_wav(player& p, const decode_options& options, abort_callback& abort) {
  service_ptr<input_decoder> decoder = p.open_decoder(options.file, abort);
  track_record info;
  decoder->fill_track_info(0, info, abort);
  decoder->start_playback(0, 0, abort);
  if (options.seek) decoder->seek_to_time(*options.seek, abort);

  const double start = options.seek.value_or(0.0);
  // This total serves only the progress bar. With a 200 s track, a seek to 180 and a length of 30,
  // it is 20. An unknown track length leaves the requested length, if there is one.
  double total = info.track_length() - start;
  if (options.length)
    total = std::isfinite(total) && total > 0 ? std::min(total, *options.length) : *options.length;
  progress_bar progress(stderr, std::isfinite(total) ? total : 0);

  std::unique_ptr<wav_writer> wav;
  std::uint32_t rate = 0, channels = 0;
  std::uint64_t written = 0, limit = UINT64_MAX;
  audio_block block;
  while (written < limit && decoder->decode_next(block, abort)) {
    if (!wav) {
      rate = block.block_rate();
      channels = block.channel_count();
      if (rate == 0 || channels == 0) throw exception_io_data();
      wav = std::make_unique<wav_writer>(options.output, rate, channels, options.format);
      // The length can be turned into frames only once the rate is known: 2.5 s at 44100 Hz is
      // 110250 frames. Until then the limit is the largest value, so the loop is entered even for
      // a length of 0.
      if (options.length) limit = static_cast<std::uint64_t>(std::llround(*options.length * rate));
    } else if (block.block_rate() != rate || block.channel_count() != channels) {
      throw std::runtime_error("the audio changes format after " +
                               std::to_string(static_cast<double>(written) / rate) + " s");
    }
    std::uint32_t frames = block.sample_count();
    // Cuts the last block to the limit. The subtraction cannot wrap, as `written` never passes
    // `limit`.
    if (frames > limit - written) frames = static_cast<std::uint32_t>(limit - written);
    wav->write(block.samples(), frames);
    written += frames;
    progress.update(static_cast<double>(written) / rate);
  }
  progress.finish();
  if (!wav)  // no audio at all: an empty file in the format the track announces
    wav = std::make_unique<wav_writer>(options.output, tech_number(info, "samplerate", 44100),
                                       tech_number(info, "channels", 2), options.format);
  wav->close();
}

}  // namespace

int run_decode(const std::string& module, const decode_options& options) {
  interrupt_abort abort;
  player p(module, playback_decoder_entries());
  try {
    decode_to_wav(p, options, abort);
    return 0;
  } catch (...) {
    // The progress bar was destroyed while the exception left decode_to_wav, so its line has ended
    // before this message.
    report_failure(options.file,
                   explained_failure(p, options.file, current_exception_message(), abort));
    return 1;
  }
}

}  // namespace ostrandel::cli
