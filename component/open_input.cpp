/*
 * Opens in a fixed order, each step using what the one before it set up: the file, the
 * demultiplexer, the decoder, then for AAC the first packet. Reading that packet moves the reader
 * on, so start_playback rewinds again.
 */
#include "component/open_input.h"

#include "demux/audio_packet.h"
#include "demux/open_stream.h"

namespace ostrandel {

void open_input(flv_demuxer& d, stream_decoder& decoder, file* file_hint, const char* path,
                open_reason reason, abort_callback& abort) {
  if (reason == open_reason_info_write) throw exception_io_unsupported_format();

  service_ptr<file> f;
  if (file_hint) {
    f = file_hint;
    f->rewind(abort);
  } else {
    filesystem::g_open(f, path, open_mode::read, abort);
  }
  open_stream(d, f.get(), abort);

  decoder.obtain(d, reason == open_reason_decode, abort);
  if (!decoder || d.stream.setup.family != codec_family::aac) return;
  // An Enhanced FLV track's first frame lies before where the opening's look ahead stopped.
  if (d.stream.is_ex_header()) {
    d.reader.rewind_to_first_tag(abort);
    d.setups.resume_at(d.reader.next_tag_at());
  }
  const std::uint8_t* frame;
  std::uint32_t size;
  // With no packet to be had, the decoder stays unprimed and the opening still succeeds.
  if (next_audio_packet(d, frame, size, abort)) decoder.get().prime_first_frame(frame, size, abort);
}

}  // namespace ostrandel
