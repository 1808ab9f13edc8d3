#pragma once

#include <cstdint>

#include "component/open_input.h"
#include "component/payload_refusals.h"
#include "component/running_metadata.h"
#include "component/stream_decoder.h"
#include "component/track_information.h"
#include "demux/flv_demuxer.h"
#include "host/counted.h"
#include "host/input.h"

namespace ostrandel {

// The instance the player holds for one file, in two flavours sharing all state: an info
// reader, and a decoder that also plays.
template <class Interface>
class flv_input_base : public counted<flv_input_base<Interface>, Interface> {
 public:
  // The decoder also answers the info reader's class.
  bool service_query(service_ptr<service_base>& out, const guid& cls) override;

  std::uint32_t subsong_count() override;
  std::uint32_t subsong(std::uint32_t index) override;
  void fill_track_info(std::uint32_t subsong, track_info& info, abort_callback& abort) override;
  filestats file_stats(abort_callback& abort) override;

  // Destroyed in reverse order: the decoder before the demultiplexer and its file.
  flv_demuxer demuxer;
  stream_decoder decoder;
  tags_length_cache tags_length;

 protected:
  friend class counted<flv_input_base<Interface>, Interface>;
  flv_input_base() = default;
  virtual ~flv_input_base() = default;
};

class flv_input_info_reader final : public flv_input_base<input_info_reader> {};

class flv_input_decoder final : public flv_input_base<input_decoder> {
 public:
  void start_playback(std::uint32_t subsong, std::uint32_t flags, abort_callback& abort) override;
  bool decode_next(sample_block& out, abort_callback& abort) override;
  void seek_to_time(double seconds, abort_callback& abort) override;
  bool time_seekable() override;
  bool running_bitrate(track_info& info, double& timestamp_delta) override;
  bool running_track_info(track_info& info, double& timestamp_delta) override;
  void pass_idle(abort_callback& abort) override;

 private:
  running_metadata running_;
  payload_refusals refusals_;
};

// Builds an instance and opens it; on success `out` receives it (releasing what it held), on
// failure the exception passes through, the instance is destroyed and `out` keeps what it held.
template <class Flavour, class Interface>
void create_input(service_ptr<Interface>& out, file* hint, const char* path, open_reason reason,
                  abort_callback& abort);

}  // namespace ostrandel
