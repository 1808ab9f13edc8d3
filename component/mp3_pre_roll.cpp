#include "component/mpeg_frame.h"
#include "component/pre_roll.h"
#include "demux/flv_format.h"

namespace ostrandel {
namespace {

// The 4-byte frame header, a CRC and the first two bytes of the side information: enough for
// main_data_begin.
constexpr std::uint32_t frame_start_bytes = 4 + 2 + 2;

// What the pre-roll needs of one MPEG audio frame.
struct frame_facts {
  bool fed = false;    // handed to the decoder
  bool valid = false;  // a header the decoder takes
  bool layer3 = false;
  bool lsf = false;  // MPEG 2 or 2.5: one granule a frame
  // How far back in the frames before it the frame's main data begins (the bit reservoir).
  std::uint32_t main_data_begin = 0;
  // How many bytes of main data the frame carries, which frames after it may reach back to.
  std::uint32_t main_data_bytes = 0;
};

// A payload of `size` bytes, the first `got` of them at `b`.
frame_facts facts_of(const std::uint8_t* b, std::uint32_t got, std::uint32_t size) {
  frame_facts f;
  f.fed = size > 0;
  // What the decoders refuse gives them nothing (component/mpeg_frame.h).
  if (got < frame_start_bytes) return f;
  const mpeg_frame m = mpeg_frame_at(b, got);
  if (!m.valid) return f;
  f.valid = true;
  if (!m.layer3) return f;
  f.layer3 = true;
  f.lsf = m.lsf;
  f.main_data_begin = m.main_data_begin;
  f.main_data_bytes = size > m.overhead ? size - m.overhead : 0;
  return f;
}

}  // namespace

// The target's frame decodes as in the whole decode when the frames it depends on do, and
// those depend on their main data being in the decoder's reservoir:
// - The synthesis filter bank carries the last 16 of the previous granule's 18 slots, and each
//   granule's first half overlaps the granule before it. So the granule before the target's
//   frame, and the one before that, must decode exactly: the frame before (MPEG 1, two
//   granules a frame) or the two frames before (MPEG 2 and 2.5, one granule a frame).
// - The earliest of those must find its main data, which begins main_data_begin bytes back
//   (up to 511 in MPEG 1, 255 in MPEG 2 and 2.5), in the main data of the frames before it.
//   Fed from the frame that holds that byte, the decoder has it; any later and it skips the
//   granules whose data is missing.
// Against the whole decode (CBR 128 kb/s, VBR, 32 kb/s at 22.05 kHz, 96 kb/s at 48 kHz,
// 8 kb/s at 11.025 kHz), this start gave the exact samples at every frame, and one frame
// later did not.
pre_roll mp3_pre_roll_tags(earlier_tags& tags, abort_callback& abort) {
  std::uint32_t exact_left = 0, furthest = 0;
  bool counting = false;
  std::uint32_t need = 0;
  std::uint8_t b[frame_start_bytes];
  // A layer III target finds its main data only in the layer III frames before it: frames of
  // another layer between give the reservoir nothing, and decoding clean from one of them
  // leaves the target without its main data (component/damage_restart.h).
  const bool layer3_target =
      facts_of(b, tags.read(0, b, sizeof b, abort), tags.payload_size(0, abort)).layer3;
  for (std::uint32_t k = 1; k <= tags.count(); ++k) {
    const std::uint32_t size = tags.payload_size(k, abort);
    const frame_facts f = facts_of(b, tags.read(k, b, sizeof b, abort), size);
    if (f.fed) furthest = k;
    if (!f.valid) continue;  // not fed to the decoder, or nothing it keeps
    if (layer3_target && !f.layer3) continue;
    if (!counting) {
      counting = true;
      exact_left = f.layer3 && f.lsf ? 2 : 1;
    }
    if (exact_left > 0) {
      if (--exact_left > 0) continue;
      need = f.main_data_begin;
    } else {
      need = need > f.main_data_bytes ? need - f.main_data_bytes : 0;
    }
    if (need == 0) return {k, true};
  }
  return {furthest, false};
}

}  // namespace ostrandel
