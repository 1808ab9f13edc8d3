#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/counted.h"
#include "host/file.h"
#include "host/host_services.h"
#include "host/packet_decoder.h"
#include "host/track_info.h"

namespace ostrandel::testing {

// Host objects whose calls fail on a schedule, as a player's do when a disk, a network or the
// user gets in the way: each wraps a double or a real object, counts every call the contract
// lets raise (those not declared noexcept), and raises in the one the schedule names.

enum class host_call : std::uint8_t {
  read,
  skip,
  seek,
  file_size,
  rewind,
  other_file,  // is_seekable, modified_time, idle
  filesystem,  // is_our_path, open
  registry,    // find_class, create_instance
  decoder_entry,
  decoder,
  track_info,
};
inline constexpr int host_call_kinds = 11;
constexpr std::uint32_t call_mask(host_call k) {
  return std::uint32_t{1} << static_cast<unsigned>(k);
}
inline constexpr std::uint32_t every_call = (std::uint32_t{1} << host_call_kinds) - 1;

const char* host_call_name(host_call k);

// What the failing call raises.
enum class host_failure : std::uint8_t {
  natural,  // what such a call raises in a player: exception_io from files, file systems and
            // decoders, std::bad_alloc from the registry and the track information
  io,       // exception_io
  aborted,  // exception_aborted
};

// The text of the exception_io a scheduled failure raises.
inline constexpr const char* scheduled_failure_message = "scheduled host failure";

class fault_schedule {
 public:
  std::uint32_t kinds = every_call;  // the calls fail_at counts
  std::uint64_t fail_at = 0;         // 1-based among them; 0: none fails
  host_failure failure = host_failure::natural;

  std::uint64_t counted = 0;                  // calls of `kinds` so far
  std::uint64_t calls[host_call_kinds] = {};  // every call so far, by kind
  bool fired = false;
  int live_objects = 0;  // scheduled files and decoders not yet destroyed

  // At the start of every call: raises when this is the one.
  void on_call(host_call k);
  std::uint64_t total_calls() const;
};

// The player's abort signal, set from its Nth check on.
class scheduled_abort final : public abort_callback {
 public:
  std::uint64_t abort_at = 0;  // 1-based; 0: never
  mutable std::uint64_t checks = 0;
  bool is_aborting() const noexcept override {
    ++checks;
    return abort_at != 0 && checks >= abort_at;
  }
};

// A file over another one. Beyond scheduled failures it can refuse to seek, report a size of
// its own, and deliver fewer bytes than asked (as a network stream may); it keeps track of
// where reading stands and of the last reads.
class scheduled_file final : public counted<scheduled_file, file> {
  friend class counted<scheduled_file, file>;

 public:
  static service_ptr<scheduled_file> make(service_ptr<file> inner, fault_schedule& schedule);

  bool seekable = true;                        // and the inner file's own answer
  std::optional<std::uint64_t> reported_size;  // in place of the inner file's
  std::uint32_t read_limit = 0;                // most bytes one read delivers; 0: as asked

  // Where the next byte comes from, as the reads, skips and seeks so far moved it.
  std::uint64_t offset = 0;
  std::uint64_t furthest_seek = 0;
  struct delivery {
    std::uint64_t offset;
    std::uint32_t count;
  };
  // Every read since the last forget_reads(): between reading a tag's first bytes and handing
  // on its payload the tag reader may look far ahead (past a fall back or a jump, through
  // damage, in reads as short as the file makes them), so no fixed number of reads is enough.
  std::vector<delivery> kept_reads;
  void forget_reads() { kept_reads.clear(); }
  std::uint64_t reads = 0;

  std::uint32_t read(void* buffer, std::uint32_t count, abort_callback& abort) override;
  std::uint64_t skip(std::uint64_t count, abort_callback& abort) override;
  std::uint64_t file_size(abort_callback& abort) override;
  void seek(std::uint64_t offset, abort_callback& abort) override;
  bool is_seekable() override;
  void rewind(abort_callback& abort) override;
  std::uint64_t modified_time(abort_callback& abort) override;
  void idle(abort_callback& abort) override;

 private:
  scheduled_file(service_ptr<file> inner, fault_schedule& schedule);
  ~scheduled_file();

  service_ptr<file> inner_;
  fault_schedule& schedule_;
};

// A file system that claims one path and opens it through `open_file`.
class scheduled_filesystem final : public counted<scheduled_filesystem, filesystem> {
  friend class counted<scheduled_filesystem, filesystem>;

 public:
  static service_ptr<scheduled_filesystem> make(std::string path,
                                                std::function<service_ptr<file>()> open_file,
                                                fault_schedule& schedule);

  bool is_our_path(const char* path) override;
  void open(service_ptr<file>& out, const char* path, open_mode mode,
            abort_callback& abort) override;

 private:
  scheduled_filesystem(std::string path, std::function<service_ptr<file>()> open_file,
                       fault_schedule& schedule);
  ~scheduled_filesystem() = default;

  std::string path_;
  std::function<service_ptr<file>()> open_file_;
  fault_schedule& schedule_;
};

// What a decoder was handed: prime_first_frame's frame or decode's payload.
using payload_observer = std::function<void(bool primed, const void* data, std::size_t size)>;

// A packet-decoder entry over another one; the decoders it hands out are scheduled too, and
// show `observe` every payload before passing it on.
class scheduled_decoder_entry final
    : public counted<scheduled_decoder_entry, packet_decoder_entry> {
  friend class counted<scheduled_decoder_entry, packet_decoder_entry>;

 public:
  static service_ptr<scheduled_decoder_entry> make(service_ptr<packet_decoder_entry> inner,
                                                   fault_schedule& schedule);

  payload_observer observe;

  bool accepts_setup(const guid& owner, std::uint32_t param, const void* setup,
                     std::size_t setup_size) override;
  void instantiate(service_ptr<packet_decoder>& out, bool decode_mode, const guid& owner,
                   std::uint32_t param, const void* setup, std::size_t setup_size,
                   abort_callback& abort) override;

 private:
  scheduled_decoder_entry(service_ptr<packet_decoder_entry> inner, fault_schedule& schedule);
  ~scheduled_decoder_entry() = default;

  service_ptr<packet_decoder_entry> inner_;
  fault_schedule& schedule_;
};

// Track information over another record, lent for one call as the player's is.
class scheduled_track_info final : public track_info {
 public:
  scheduled_track_info(track_info& inner, fault_schedule& schedule)
      : inner_(inner), schedule_(schedule) {}

  double track_length() const noexcept override { return inner_.track_length(); }
  void set_track_length(double seconds) override;
  void add_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override;
  void set_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override;
  void set_tech_field(const char* name, const char* value) override;
  const char* tech_field(const char* name) const noexcept override {
    return inner_.tech_field(name);
  }

 private:
  track_info& inner_;
  fault_schedule& schedule_;
};

// The player's registry over another one; the component's host while it lives, then the inner
// one again.
class scheduled_registry final : public host_services {
 public:
  scheduled_registry(host_services& inner, fault_schedule& schedule);
  ~scheduled_registry();
  scheduled_registry(const scheduled_registry&) = delete;
  scheduled_registry& operator=(const scheduled_registry&) = delete;

  const service_class* find_class(const guid& cls) override;
  bool create_instance(const service_class* cls, std::uint32_t index,
                       service_ptr<service_base>& out) override;
  void call_stack_enter(const char* label) noexcept override { inner_.call_stack_enter(label); }
  void call_stack_leave() noexcept override { inner_.call_stack_leave(); }

 private:
  host_services& inner_;
  fault_schedule& schedule_;
};

}  // namespace ostrandel::testing
