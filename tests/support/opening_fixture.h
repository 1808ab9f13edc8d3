#pragma once

#include <string>

#include "component/open_input.h"
#include "component/track_information.h"
#include "tests/support/memory_file.h"
#include "tests/support/scripted_decoder.h"
#include "tests/support/test_host.h"

namespace ostrandel::testing {

// A host with one scripted packet-decoder entry that accepts everything (or, told so, nothing)
// and notes the codec identifiers, setup records and private data it is shown.
struct host_with_decoder {
  service_ptr<scripted_decoder_entry> entry = scripted_decoder_entry::make();
  std::vector<std::string> codec_ids;
  std::vector<decoder_setup> setups;  // codec_id and private_data are dead after the lookup
  std::vector<std::vector<std::uint8_t>> private_data;
  bool refuse = false;
  test_host host;

  host_with_decoder() {
    entry->accepts = [this](const guid&, const void* setup, std::size_t size) {
      if (size == sizeof(decoder_setup)) {
        const auto* s = static_cast<const decoder_setup*>(setup);
        codec_ids.emplace_back(s->codec_id);
        setups.push_back(*s);
        private_data.emplace_back(s->private_data, s->private_data + s->private_size);
      }
      return !refuse;
    };
    host.add(service_ptr<packet_decoder_entry>(entry.get()));
  }
  scripted_decoder& decoder() { return *entry->decoder; }
};

// What an instance holds after its opening: the demultiplexer and the player's decoder. The
// decoder goes first, as in the instance.
struct opened_input : flv_demuxer {
  stream_decoder decoder;
  tags_length_cache tags_length;
};

inline void open_at(opened_input& d, file* hint, const char* path, open_reason reason) {
  abort_callback_none abort;
  open_input(d, d.decoder, hint, path, reason, abort);
}

// Opens on `file` given as the player's open file.
inline void open_on(opened_input& d, memory_file& file, open_reason reason = open_reason_decode) {
  open_at(d, &file, "memory.flv", reason);
}

// Puts the reader back on the first tag as playing from the start does, with script tags kept
// as news.
inline void play_from_first_tag(opened_input& d, abort_callback& abort) {
  d.news.watching = true;
  d.reader.rewind_to_first_tag(abort);
  d.setups.resume_at(d.reader.next_tag_at());
}

}  // namespace ostrandel::testing
