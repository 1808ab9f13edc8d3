#include "demux/open_stream.h"
#include "host/host_services.h"

namespace ostrandel {

void find_packet_decoder(service_ptr<packet_decoder>& decoder, bool decode_mode,
                         const decoder_setup& setup, abort_callback& abort) {
  service_enumerator<packet_decoder_entry> entries;
  service_ptr<packet_decoder_entry> entry;
  while (entries.next(entry)) {
    if (!entry->accepts_setup(flv_decoder_owner, 0, &setup, sizeof setup)) continue;
    // Only the first entry that accepts is asked; its failure is final.
    entry->instantiate(decoder, decode_mode, flv_decoder_owner, 0, &setup, sizeof setup, abort);
    return;
  }
  throw exception_io_data();
}

}  // namespace ostrandel
