/*
 * Forwards decoding to the function table of the libavcodec library and turns its status codes
 * back into exceptions. The constructor opens the library's stream, the other methods pass that
 * handle along, and the destructor closes it.
 */
#include "player/lavc_stream.h"

#include <cstring>
#include <new>

#include "host/exceptions.h"
#include "player/lavc_loader.h"

namespace ostrandel {
namespace {

void raise_on_failure(int status) {
  switch (status) {
    case ostrandel_lavc_ok:
      return;
    case ostrandel_lavc_unsupported:
      throw exception_io_unsupported_format();
    case ostrandel_lavc_no_memory:
      throw std::bad_alloc();
    default:
      throw exception_io_data();
  }
}

}  // namespace

lavc_stream::lavc_stream(ostrandel_lavc_codec codec, const std::vector<std::uint8_t>& extradata,
                         std::uint32_t rate, std::uint32_t channels)
    : library_(lavc_library()) {
  const ostrandel_lavc_config config{extradata.data(), extradata.size(), rate, channels};
  raise_on_failure(library_.open(codec, &config, &stream_));
}

// Runs only if the constructor succeeded, so the handle is never one that failed to open.
lavc_stream::~lavc_stream() {
  library_.close(stream_);
}

void lavc_stream::reset() {
  raise_on_failure(library_.reset(stream_));
}

void lavc_stream::decode(const void* data, std::size_t size, sample_block& out,
                         std::uint32_t rate) {
  ostrandel_lavc_samples samples;
  raise_on_failure(library_.decode(stream_, data, size, &samples));
  float* dst = out.set_format(samples.frames, rate ? rate : samples.rate, samples.channels);
  // The samples lie in the library's own buffer, which the next decode reuses, so they are copied
  // out; without frames the pointer may be null.
  if (samples.frames)
    std::memcpy(dst, samples.data, std::size_t{samples.frames} * samples.channels * sizeof(float));
}

ostrandel_lavc_aac_extension lavc_stream::aac_extension() const noexcept {
  return static_cast<ostrandel_lavc_aac_extension>(library_.aac_extension(stream_));
}

}  // namespace ostrandel
