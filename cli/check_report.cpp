/*
 * Turns one run of the module's check into a check_report that the commands can print or search.
 * read_check_report hands the module a collecting_receiver, whose callbacks copy each finding,
 * omission and length into the report while the check runs. Exceptions end as the report's error
 * text, so callers read `error` instead of catching. explained_failure runs the same path at the
 * opening's depth to find a reason for a failure already met.
 */
#include "cli/check_report.h"

#include "player/http_filesystem.h"

#include <cmath>
#include <cstdio>

#include "cli/progress.h"
#include "cli/track_report.h"
#include "cli/utf8.h"

namespace ostrandel::cli {
namespace {

// Text arrives as pointer and length, with no terminator relied on; it is made valid UTF-8 here
// because the JSON library throws when it serializes anything else.
std::string text_of(const char* text, std::size_t length) {
  return valid_utf8(std::string_view(text, length));
}

// Counts and offsets as integers, seconds as they come.
nlohmann::ordered_json json_number(double v) {
  // Below 2^53 a double holds each integer exactly and the cast cannot overflow: 12.0 becomes 12,
  // 12.5 stays. NaN and infinity fail a comparison and stay doubles.
  if (std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) return static_cast<std::int64_t>(v);
  return v;
}

class collecting_receiver final : public check_receiver {
 public:
  collecting_receiver(check_report& report, bool progress) : report_(report), progress_(progress) {}

  void finding(const check_finding& f) override {
    check_report::finding kept;
    kept.code = text_of(f.code, f.code_length);
    kept.level = f.level;
    kept.offset = f.offset;
    kept.time = f.time;
    kept.message = text_of(f.message, f.message_length);
    for (std::uint32_t i = 0; i < f.field_count; ++i) {
      const check_field& field = f.fields[i];
      const std::string name = text_of(field.name, field.name_length);
      // A null text marks a numeric field; a name given twice keeps its last value.
      if (field.text)
        kept.fields[name] = text_of(field.text, field.text_length);
      else
        kept.fields[name] = json_number(field.number);
    }
    report_.findings.push_back(std::move(kept));
  }
  void omitted(const char* code, std::size_t code_length, std::uint64_t count) override {
    report_.omitted.emplace_back(text_of(code, code_length), count);
  }
  void length(double seconds, std::uint32_t source) override {
    report_.length = seconds;
    report_.length_source = source;
  }
  void progress(std::uint64_t done, std::uint64_t total) override {
    if (!progress_) return;
    // Made on the first call, since the total is not known before it; an unknown size is passed as
    // 0.
    if (!bar_) {
      const double megabytes = total == file_size_unknown ? 0 : static_cast<double>(total) / 1e6;
      bar_.emplace(stderr, megabytes, "MB", 1.0);
    }
    bar_->update(static_cast<double>(done) / 1e6);
  }
  void done() noexcept {
    if (bar_) bar_->erase();
  }

 private:
  check_report& report_;
  bool progress_;
  std::optional<progress_bar> bar_;
};

// The first check registered wins; with none, the result is empty and the caller raises.
service_ptr<stream_check> check_service(player& p) {
  for (auto& s : p.services().all<stream_check>())
    return s;
  return {};
}

}  // namespace

check_report read_check_report(player& p, const std::string& path, std::uint32_t depth,
                               bool progress, abort_callback& abort) {
  check_report report;
  report.path = path;
  collecting_receiver receiver(report, progress);
  try {
    const service_ptr<stream_check> check = check_service(p);
    if (!check) throw std::runtime_error("the module offers no check");
    // Files no input claims are refused as opening them would be.
    if (!p.input_for(path)) throw exception_io_unsupported_format();
    check->check_file(path.c_str(), depth, receiver, abort);
  } catch (...) {
    // Findings told before the exception stay in the report beside the error.
    report.error = current_exception_message();
  }
  // After the catch, so that the progress line goes on success and failure alike.
  receiver.done();
  return report;
}

std::string explained_failure(player& p, const std::string& path, const std::string& message,
                              abort_callback& abort) {
  if (message != exception_io_unsupported_format().what() && message != exception_io_data().what())
    return message;
  // A stream is not opened a second time to explain itself: it would be another stream.
  if (is_http_url(path.c_str())) return message;
  const check_report r = read_check_report(p, path, check_opening, false, abort);
  // The outer loop sets the priority: an unsupported_codec finding is preferred even when no_audio
  // was told first.
  for (const char* code : {"unsupported_codec", "no_audio"})
    for (const auto& f : r.findings)
      if (f.code == code) return message + " (" + f.message + ")";
  return message;
}

nlohmann::ordered_json length_source_json(std::uint32_t source) {
  switch (source) {
    case length_source_metadata:
      return "metadata";
    case length_source_tags:
      return "tags";
    default:
      return nullptr;
  }
}

}  // namespace ostrandel::cli
