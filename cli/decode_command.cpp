#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "cli/check_report.h"
#include "cli/commands.h"
#include "cli/format_converter.h"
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

std::string format_words(audio_format f) {
  const std::string channels = f.channels == 1   ? "mono"
                               : f.channels == 2 ? "stereo"
                                                 : std::to_string(f.channels) + " channels";
  return std::to_string(f.rate) + " Hz " + channels;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The WAV file in the stream's format at its start (`start`; with none, the first block's), up
// to the length asked for; blocks of another format are converted to it, as ffmpeg converts
// them.
class wav_output {
 public:
  // `seconds`: how long the output is likely to be (infinite or 0: not known).
  wav_output(const decode_options& options, progress_bar& progress, double seconds,
             audio_format start = {})
      : options_(options), progress_(progress), seconds_(seconds), first_(start) {}

  bool full() const noexcept { return written_ >= limit_; }
  bool started() const noexcept { return static_cast<bool>(wav_); }
  // Where the next block goes, in seconds of the output.
  double seconds() const noexcept {
    return first_.rate ? static_cast<double>(written_) / first_.rate : 0;
  }

  void put(const audio_block& block) {
    const audio_format f{block.block_rate(), block.channel_count()};
    if (f.rate == 0 || f.channels == 0) throw exception_io_data();
    if (!wav_) {
      if (!first_.rate || !first_.channels) first_ = f;
      in_force_ = first_;
      if (options_.length)
        limit_ = static_cast<std::uint64_t>(std::llround(*options_.length * first_.rate));
      wav_ = std::make_unique<wav_writer>(options_.output, first_.rate, first_.channels,
                                          options_.format, expected_frames(first_.rate));
    }
    if (f != in_force_) change_to(f);
    if (converter_)
      write(converter_->convert(block.samples(), block.sample_count()));
    else
      write({block.samples(), std::size_t{block.sample_count()} * f.channels});
    progress_.update(static_cast<double>(written_) / first_.rate);
  }

  void close(const track_record& info) {
    if (converter_ && !full()) write(converter_->convert(nullptr, 0));
    if (!wav_)  // no audio at all: an empty file in the format the track announces
      wav_ = std::make_unique<wav_writer>(options_.output, tech_number(info, "samplerate", 44100),
                                          tech_number(info, "channels", 2), options_.format);
    wav_->close();
  }

 private:
  // The frames the output is likely to hold, for the room the WAV file makes ahead; 0 where
  // not known.
  std::uint64_t expected_frames(std::uint32_t rate) const noexcept {
    const double frames = seconds_ * rate;
    if (!std::isfinite(frames) || frames < 1 || frames >= 1e12) return 0;
    return std::min(static_cast<std::uint64_t>(frames), limit_);
  }

  // Says where and from what to what, once for the change; what the converter of the format
  // before still holds goes out first.
  void change_to(audio_format f) {
    if (converter_) {
      write(converter_->convert(nullptr, 0));
      converter_.reset();
    }
    // On the file's time line: a decode that began with a seek counts from where it began.
    const double at = options_.seek.value_or(0.0) + static_cast<double>(written_) / first_.rate;
    // A seek that lands past a change: the format there against the one the stream starts in.
    std::string what = written_ == 0 && options_.seek
                           ? "the audio at " + seconds_text(at) + " s is " + format_words(f) +
                                 ", where the stream starts as " + format_words(in_force_)
                           : "the audio changes format after " + seconds_text(at) + " s, from " +
                                 format_words(in_force_) + " to " + format_words(f);
    in_force_ = f;
    if (f != first_) {
      try {
        converter_ = std::make_unique<format_converter>(f, first_);
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(what + "; " + e.what());
      }
      what += "; converted to " + format_words(first_);
    }
    progress_.make_room();
    report_notice(options_.file, what);
  }

  void write(std::span<const float> samples) {
    std::uint64_t frames = samples.size() / first_.channels;
    if (frames > limit_ - written_) frames = limit_ - written_;
    wav_->write(samples.data(), static_cast<std::uint32_t>(frames));
    written_ += frames;
  }

  const decode_options& options_;
  progress_bar& progress_;
  double seconds_;
  std::unique_ptr<wav_writer> wav_;
  audio_format first_, in_force_;
  std::unique_ptr<format_converter> converter_;  // while in_force_ is not first_
  std::uint64_t written_ = 0, limit_ = UINT64_MAX;
};

// "Artist - Title", the title alone, or empty.
std::string song_of(const track_record& info) {
  const auto* title = info.meta_values("title");
  const auto* artist = info.meta_values("artist");
  std::string song = title && !title->empty() ? title->front() : "";
  if (artist && !artist->empty() && !artist->front().empty())
    song = song.empty() ? artist->front() : artist->front() + " - " + song;
  return song;
}

// A live stream's titles, one line each on standard error as they change: "at 12.345 s: TITLE",
// the time counted in the output from its first sample.
class title_lines {
 public:
  void tell(const track_record& info, double at_seconds) {
    const std::string song = song_of(info);
    if (song.empty() || song == last_) return;
    last_ = song;
    std::fflush(stdout);
    std::fprintf(stderr, "at %.3f s: %s\n", at_seconds, printable_text(song).c_str());
    std::fflush(stderr);
  }

 private:
  std::string last_;
};

// Plays the file into the WAV file; raises on any failure. A live stream (it cannot seek and
// has no length) plays until it ends, the length asked for is written, or the user stops it:
// the WAV file is finished with what came.
void decode_to_wav(player& p, const decode_options& options, abort_callback& abort) {
  service_ptr<input_decoder> decoder = p.open_decoder(options.file, abort);
  track_record info;
  decoder->fill_track_info(0, info, abort);
  decoder->start_playback(0, 0, abort);
  if (options.seek) decoder->seek_to_time(*options.seek, abort);
  const bool live = !decoder->time_seekable() && !(info.track_length() > 0);
  title_lines titles;
  if (live) titles.tell(info, 0);

  const double start = options.seek.value_or(0.0);
  double total = info.track_length() - start;
  if (options.length)
    total = std::isfinite(total) && total > 0 ? std::min(total, *options.length) : *options.length;
  progress_bar progress(stderr, std::isfinite(total) ? total : 0);

  // After a seek, as from the start: in the format the stream starts in, as its track
  // information describes it.
  const audio_format start_format = options.seek ? audio_format{tech_number(info, "samplerate", 0),
                                                                tech_number(info, "channels", 0)}
                                                 : audio_format{};
  wav_output out(options, progress, total, start_format);
  audio_block block;
  const auto next = [&] {
    try {
      return decoder->decode_next(block, abort);
    } catch (const exception_aborted&) {
      // The user ends a live stream: what came is the recording.
      if (!live || !out.started()) throw;
      return false;
    }
  };
  while (!out.full() && next()) {
    double delta = 0;
    if (live && decoder->running_track_info(info, delta)) titles.tell(info, out.seconds() + delta);
    out.put(block);
  }
  progress.finish();
  out.close(info);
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
