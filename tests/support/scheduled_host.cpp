/*
 * Puts wrappers around host objects so that a test can choose the host call that fails. A wrapper
 * reports each call that may raise to a shared fault_schedule and then forwards it, so a scheduled
 * failure never reaches the wrapped object. The schedule is held by reference and must outlive the
 * wrappers. Files and decoders also add themselves to its live count and take themselves off
 * again, and the decoder entry wraps the decoders it gets so that their calls are scheduled as
 * well.
 */
#include "tests/support/scheduled_host.h"

#include <algorithm>
#include <new>

namespace ostrandel::testing {
namespace {

// The kinds whose natural failure is std::bad_alloc; the other kinds raise exception_io.
bool natural_is_out_of_memory(host_call k) {
  return k == host_call::registry || k == host_call::track_info;
}

// The decoders an entry hands out, wrapped the same way.
class scheduled_decoder final : public counted<scheduled_decoder, packet_decoder> {
  friend class counted<scheduled_decoder, packet_decoder>;

 public:
  scheduled_decoder(service_ptr<packet_decoder> inner, fault_schedule& schedule,
                    const payload_observer& observe)
      : inner_(std::move(inner)), schedule_(schedule), observe_(observe) {
    ++schedule_.live_objects;
  }

  std::int64_t set_property(const guid& type, std::int64_t value, const void* data,
                            std::size_t size) override {
    schedule_.on_call(host_call::decoder);
    return inner_->set_property(type, value, data, size);
  }
  void prime_first_frame(const void* data, std::size_t size, abort_callback& abort) override {
    schedule_.on_call(host_call::decoder);
    // The observer runs before the inner decoder, so it also sees a payload that decoder then
    // refuses. The test for an empty observer is needed because calling an empty std::function
    // throws.
    if (observe_) observe_(true, data, size);
    inner_->prime_first_frame(data, size, abort);
  }
  void decode(const void* data, std::size_t size, sample_block& out,
              abort_callback& abort) override {
    schedule_.on_call(host_call::decoder);
    if (observe_) observe_(false, data, size);
    inner_->decode(data, size, out, abort);
  }
  void describe(track_info& info) override {
    schedule_.on_call(host_call::decoder);
    inner_->describe(info);
  }
  void reset() override {
    schedule_.on_call(host_call::decoder);
    inner_->reset();
  }

 private:
  ~scheduled_decoder() { --schedule_.live_objects; }

  service_ptr<packet_decoder> inner_;
  fault_schedule& schedule_;
  // A copy from the time the decoder was made: a later change to the entry's observer reaches only
  // decoders made after it.
  payload_observer observe_;
};

}  // namespace

const char* host_call_name(host_call k) {
  // Indexed by the value of host_call, so the names must stay in the enum's order and a new kind
  // needs one here.
  static const char* const names[host_call_kinds] = {
      "read",       "skip",     "seek",          "file_size", "rewind",    "other file",
      "filesystem", "registry", "decoder entry", "decoder",   "track info"};
  return names[static_cast<unsigned>(k)];
}

// Counts the call under its kind even when `kinds` leaves it out, then advances the schedule if it
// is included. With `kinds` set to reads alone and fail_at 2, the calls read, seek, read raise in
// the second read: the seek shows in `calls` but not in `counted`.
void fault_schedule::on_call(host_call k) {
  ++calls[static_cast<unsigned>(k)];
  if ((kinds & call_mask(k)) == 0) return;
  // Tested for equality, so a single call fails and those after it go through. The count is raised
  // first, so the first call compares 1 and a fail_at of 0 matches none.
  if (++counted != fail_at) return;
  // Set before raising, so that a test can tell a run that reached the failure from one that made
  // too few calls.
  fired = true;
  switch (failure) {
    case host_failure::natural:
      if (natural_is_out_of_memory(k)) throw std::bad_alloc();
      throw exception_io(scheduled_failure_message);
    case host_failure::io:
      throw exception_io(scheduled_failure_message);
    case host_failure::aborted:
      throw exception_aborted();
  }
}

// Includes the kinds outside `kinds`, so the sum can be larger than `counted`.
std::uint64_t fault_schedule::total_calls() const {
  std::uint64_t n = 0;
  for (std::uint64_t c : calls)
    n += c;
  return n;
}

service_ptr<scheduled_file> scheduled_file::make(service_ptr<file> inner,
                                                 fault_schedule& schedule) {
  return service_ptr<scheduled_file>(new scheduled_file(std::move(inner), schedule));
}

scheduled_file::scheduled_file(service_ptr<file> inner, fault_schedule& schedule)
    : inner_(std::move(inner)), schedule_(schedule) {
  ++schedule_.live_objects;
}

scheduled_file::~scheduled_file() {
  --schedule_.live_objects;
}

std::uint32_t scheduled_file::read(void* buffer, std::uint32_t count, abort_callback& abort) {
  schedule_.on_call(host_call::read);
  // With read_limit 100, a request for 4096 bytes asks the inner file for 100, and a request for
  // 40 still asks for 40.
  const std::uint32_t asked = read_limit ? std::min(count, read_limit) : count;
  const std::uint32_t got = inner_->read(buffer, asked, abort);
  // Noted before the offset moves, so the pair says where the bytes came from. A read that
  // delivers nothing is kept with count 0; one that raises is not kept.
  kept_reads.push_back({offset, got});
  ++reads;
  offset += got;
  return got;
}

std::uint64_t scheduled_file::skip(std::uint64_t count, abort_callback& abort) {
  schedule_.on_call(host_call::skip);
  const std::uint64_t n = inner_->skip(count, abort);
  // Moves by what the inner file says it skipped, not by what was asked.
  offset += n;
  return n;
}

std::uint64_t scheduled_file::file_size(abort_callback& abort) {
  schedule_.on_call(host_call::file_size);
  // The optional is tested, not its value, so a reported size of 0 also replaces the inner file's.
  return reported_size ? *reported_size : inner_->file_size(abort);
}

void scheduled_file::seek(std::uint64_t to, abort_callback& abort) {
  schedule_.on_call(host_call::seek);
  // Comes after the schedule, so a refused seek still counts as a call, but it leaves the offset
  // and furthest_seek alone.
  if (!seekable) throw exception_io_object_not_seekable();
  inner_->seek(to, abort);
  // Moved only once the inner seek has returned; if that raises, the offset still tells where
  // reading stood.
  offset = to;
  furthest_seek = std::max(furthest_seek, to);
}

bool scheduled_file::is_seekable() {
  schedule_.on_call(host_call::other_file);
  return seekable && inner_->is_seekable();
}

void scheduled_file::rewind(abort_callback& abort) {
  schedule_.on_call(host_call::rewind);
  inner_->rewind(abort);
  // Only the offset goes back: furthest_seek and the kept reads carry on across a rewind.
  offset = 0;
}

std::uint64_t scheduled_file::modified_time(abort_callback& abort) {
  schedule_.on_call(host_call::other_file);
  return inner_->modified_time(abort);
}

void scheduled_file::idle(abort_callback& abort) {
  schedule_.on_call(host_call::other_file);
  inner_->idle(abort);
}

service_ptr<scheduled_filesystem> scheduled_filesystem::make(
    std::string path, std::function<service_ptr<file>()> open_file, fault_schedule& schedule) {
  return service_ptr<scheduled_filesystem>(
      new scheduled_filesystem(std::move(path), std::move(open_file), schedule));
}

scheduled_filesystem::scheduled_filesystem(std::string path,
                                           std::function<service_ptr<file>()> open_file,
                                           fault_schedule& schedule)
    : path_(std::move(path)), open_file_(std::move(open_file)), schedule_(schedule) {}

bool scheduled_filesystem::is_our_path(const char* path) {
  schedule_.on_call(host_call::filesystem);
  // Compares the exact text, so another spelling of the same path is not claimed.
  return path_ == path;
}

void scheduled_filesystem::open(service_ptr<file>& out, const char*, open_mode, abort_callback&) {
  schedule_.on_call(host_call::filesystem);
  // The path and mode are ignored; each open calls open_file_ anew and hands out what it returns.
  out = open_file_();
}

service_ptr<scheduled_decoder_entry> scheduled_decoder_entry::make(
    service_ptr<packet_decoder_entry> inner, fault_schedule& schedule) {
  return service_ptr<scheduled_decoder_entry>(
      new scheduled_decoder_entry(std::move(inner), schedule));
}

scheduled_decoder_entry::scheduled_decoder_entry(service_ptr<packet_decoder_entry> inner,
                                                 fault_schedule& schedule)
    : inner_(std::move(inner)), schedule_(schedule) {}

bool scheduled_decoder_entry::accepts_setup(const guid& owner, std::uint32_t param,
                                            const void* setup, std::size_t setup_size) {
  schedule_.on_call(host_call::decoder_entry);
  return inner_->accepts_setup(owner, param, setup, setup_size);
}

void scheduled_decoder_entry::instantiate(service_ptr<packet_decoder>& out, bool decode_mode,
                                          const guid& owner, std::uint32_t param, const void* setup,
                                          std::size_t setup_size, abort_callback& abort) {
  schedule_.on_call(host_call::decoder_entry);
  // Filled in place of the caller's pointer, so `out` keeps its value when the inner entry raises
  // or makes nothing, and never holds an unwrapped decoder.
  service_ptr<packet_decoder> made;
  inner_->instantiate(made, decode_mode, owner, param, setup, setup_size, abort);
  if (!made) return;
  out = service_ptr<packet_decoder>(new scheduled_decoder(std::move(made), schedule_, observe));
}

// The setters share one kind, so fail_at counts them together in call order. The noexcept getters
// bypass the schedule, as they may not raise.
void scheduled_track_info::set_track_length(double seconds) {
  schedule_.on_call(host_call::track_info);
  inner_.set_track_length(seconds);
}

void scheduled_track_info::add_meta_value(const char* name, std::size_t name_length,
                                          const char* value, std::size_t value_length) {
  schedule_.on_call(host_call::track_info);
  inner_.add_meta_value(name, name_length, value, value_length);
}

void scheduled_track_info::set_meta_value(const char* name, std::size_t name_length,
                                          const char* value, std::size_t value_length) {
  schedule_.on_call(host_call::track_info);
  inner_.set_meta_value(name, name_length, value, value_length);
}

void scheduled_track_info::set_tech_field(const char* name, const char* value) {
  schedule_.on_call(host_call::track_info);
  inner_.set_tech_field(name, value);
}

// Becomes the core host once both references are in place, as lookups can come here from then on.
scheduled_registry::scheduled_registry(host_services& inner, fault_schedule& schedule)
    : inner_(inner), schedule_(schedule) {
  set_core_host(this);
}

scheduled_registry::~scheduled_registry() {
  // The inner registry must still be alive here. When several are stacked, they must be destroyed
  // in reverse order, or this would install one that is already gone.
  set_core_host(&inner_);
}

const service_class* scheduled_registry::find_class(const guid& cls) {
  schedule_.on_call(host_call::registry);
  return inner_.find_class(cls);
}

// Shares its kind with find_class: with `kinds` set to the registry alone and fail_at 2, a lookup
// followed by a creation fails in the creation.
bool scheduled_registry::create_instance(const service_class* cls, std::uint32_t index,
                                         service_ptr<service_base>& out) {
  schedule_.on_call(host_call::registry);
  return inner_.create_instance(cls, index, out);
}

}  // namespace ostrandel::testing
