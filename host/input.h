#pragma once

#include <cstdint>

#include "host/abort.h"
#include "host/file.h"
#include "host/sample_block.h"
#include "host/service.h"
#include "host/text.h"
#include "host/track_info.h"

namespace ostrandel {

struct filestats {
  std::uint64_t size;
  std::uint64_t timestamp;
};

// What the player holds to read one track's properties.
class input_info_reader : public service_base {
 public:
  static constexpr guid class_guid = make_guid("{8E9BB1D4-A52B-4DF6-A929-1AAE4075388A}");

  virtual std::uint32_t subsong_count() = 0;
  virtual std::uint32_t subsong(std::uint32_t index) = 0;
  virtual void fill_track_info(std::uint32_t subsong, track_info& info, abort_callback& abort) = 0;
  virtual filestats file_stats(abort_callback& abort) = 0;

 protected:
  ~input_info_reader() = default;
};

// What the player holds to play a track.
class input_decoder : public input_info_reader {
 public:
  static constexpr guid class_guid = make_guid("{7EB442CD-FAD7-4A26-AD7E-16F6FC89207B}");

  virtual void start_playback(std::uint32_t subsong, std::uint32_t flags,
                              abort_callback& abort) = 0;
  // False at the end of the stream.
  virtual bool decode_next(sample_block& out, abort_callback& abort) = 0;
  virtual void seek_to_time(double seconds, abort_callback& abort) = 0;
  virtual bool time_seekable() = 0;
  // True when it set "bitrate_dynamic"; `timestamp_delta` then says for when, in seconds.
  virtual bool running_bitrate(track_info& info, double& timestamp_delta) = 0;
  virtual bool running_track_info(track_info& info, double& timestamp_delta) = 0;
  virtual void pass_idle(abort_callback& abort) = 0;

 protected:
  ~input_decoder() = default;
};

// Claims paths and makes input instances for them.
class input_entry : public service_base {
 public:
  static constexpr guid class_guid = make_guid("{436547FC-C4EF-4322-B59E-E696A25FAB2C}");

  virtual bool accepts_content_type(const char* type) = 0;
  virtual bool accepts_extension(const char* path, const char* extension) = 0;
  // `hint` is an already open file on the path, or null.
  virtual void open_decoder(service_ptr<input_decoder>& out, file* hint, const char* path,
                            abort_callback& abort) = 0;
  virtual void open_info_reader(service_ptr<input_info_reader>& out, file* hint, const char* path,
                                abort_callback& abort) = 0;
  virtual void open_info_writer(service_ptr<service_base>& out, file* hint, const char* path,
                                abort_callback& abort) = 0;
  virtual void extended_data(file* hint, const char* location, const guid& which,
                             byte_receiver& out, abort_callback& abort) = 0;
  virtual std::uint32_t entry_flags() = 0;

 protected:
  ~input_entry() = default;
};

// The file types a component offers the player's open dialog.
class file_type : public service_base {
 public:
  static constexpr guid class_guid = make_guid("{640E006E-2934-4D6C-8327-4FA9F341ECF2}");

  virtual std::uint32_t type_count() = 0;
  virtual bool type_name(std::uint32_t index, text_receiver& out) = 0;
  virtual bool type_mask(std::uint32_t index, text_receiver& out) = 0;
  virtual bool type_associatable(std::uint32_t index) = 0;

 protected:
  ~file_type() = default;
};

class component_description : public service_base {
 public:
  static constexpr guid class_guid = make_guid("{10BB3EBD-DDF7-4975-A3CC-23084829453E}");

  virtual void file_name(text_receiver& out) = 0;
  virtual void component_name(text_receiver& out) = 0;
  virtual void component_version(text_receiver& out) = 0;
  virtual void about_text(text_receiver& out) = 0;

 protected:
  ~component_description() = default;
};

}  // namespace ostrandel
