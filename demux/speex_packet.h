#pragma once

// Speex packets as writers put them into FLV: the header and comment packets of Speex's Ogg
// mapping that GStreamer's flvmux writes as the first two audio tags, and packets of several
// frames (ffmpeg's libspeex with frames_per_packet). Pure functions over a tag's payload, the
// bytes after its audio header byte.

#include <cstdint>

namespace ostrandel {

inline constexpr std::uint32_t speex_header_size = 80;

// What a Speex header says of the stream.
struct speex_header {
  std::uint32_t rate = 0;
  std::uint32_t mode = 0;  // 0 narrowband, 1 wideband, 2 ultra-wideband
  std::uint32_t channels = 0;
  std::uint32_t frames_per_packet = 0;
};

// Whether the payload is a Speex header: "Speex   ", then, in its 80 bytes, a rate, a mode,
// one or two channels and a frame count that a decoder can take.
bool read_speex_header(const std::uint8_t* payload, std::uint32_t size, speex_header& out);

// Whether the payload is a comment packet: a vendor text and a count of texts, each with its
// length, filling the packet to its end (one framing byte after them allowed).
bool is_speex_comment(const std::uint8_t* payload, std::uint32_t size);

// The frames a packet holds, from the bits of each frame's mode (a narrowband layer and the
// wideband layers over it), up to a terminator or the last bits too few for a frame; and the
// mode of its first frame. 0 when the bits are no Speex frames or run past the packet.
struct speex_frames {
  std::uint32_t count = 0;
  std::uint32_t mode = 0;
};
speex_frames count_speex_frames(const std::uint8_t* payload, std::uint32_t size);

// A Speex header of one channel in `mode` at its rate (8, 16 or 32 kHz) with `frames` frames
// a packet, as a decoder's setup for packets that came without one.
void make_speex_header(std::uint32_t mode, std::uint32_t frames,
                       std::uint8_t (&out)[speex_header_size]);

}  // namespace ostrandel
