// Speex as writers put it into FLV: GStreamer's header and comment packets before the audio,
// ffmpeg's packets of several frames; what the packet reader hands on and the setup it plays
// them with.
#include "demux/speex_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/audio_packet.h"
#include "demux/stream_length.h"
#include "tests/support/flv_builder.h"
#include "tests/support/opening_fixture.h"

namespace ostrandel::testing {
namespace {

// Frames as bits: each a narrowband submode and the submodes of the wideband layers over it.
struct frame_bits {
  std::uint32_t narrow;
  std::vector<std::uint32_t> wide;
};

constexpr std::uint32_t narrowband_bits[9] = {5, 43, 119, 160, 220, 300, 364, 492, 79};
constexpr std::uint32_t wideband_bits[5] = {4, 36, 112, 192, 352};

// The frames packed as an encoder packs them, then the terminator's padding: a 0 and 1s to the
// byte's end.
bytes packed(const std::vector<frame_bits>& frames) {
  std::vector<bool> bits;
  const auto put = [&](std::uint32_t v, std::uint32_t n) {
    for (std::uint32_t i = n; i-- > 0;)
      bits.push_back((v >> i) & 1u);
  };
  for (const frame_bits& f : frames) {
    put(0, 1);
    put(f.narrow, 4);
    for (std::uint32_t i = 5; i < narrowband_bits[f.narrow]; ++i)
      bits.push_back(i % 3 == 0);
    for (const std::uint32_t w : f.wide) {
      put(1, 1);
      put(w, 3);
      for (std::uint32_t i = 4; i < wideband_bits[w]; ++i)
        bits.push_back(i % 5 == 0);
    }
  }
  if (bits.size() % 8) {
    bits.push_back(false);
    while (bits.size() % 8)
      bits.push_back(true);
  }
  bytes out(bits.size() / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
  return out;
}

TEST(speex_packet, frames_are_counted_from_their_bits) {
  const frame_bits wide_q8{6, {3}}, narrow{5, {}}, ultra{4, {2, 1}};
  const bytes whole = packed({wide_q8});
  struct {
    const char* what;
    bytes packet;
    std::uint32_t count, mode;
  } cases[] = {
      {"one wideband frame, as ffmpeg and GStreamer write by default", packed({wide_q8}), 1, 1},
      {"two wideband frames, 139 bytes whole", packed({wide_q8, wide_q8}), 2, 1},
      {"three of varying submodes (VBR)", packed({{6, {3}}, {2, {1}}, {8, {0}}}), 3, 1},
      {"narrowband", packed({narrow, narrow}), 2, 0},
      {"ultra-wideband", packed({ultra, ultra, ultra}), 3, 2},
      {"silence frames of five bits", packed({{0, {}}, {0, {}}}), 2, 0},
      {"a reserved submode", bytes{0x4C, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
      {"a wideband layer where a frame starts", bytes{0x80, 0, 0, 0}, 0, 0},
      {"a frame running past the packet", bytes(whole.begin(), whole.begin() + 40), 0, 0},
      {"frames of different modes", packed({wide_q8, narrow}), 0, 0},
      {"no bits", bytes{}, 0, 0},
  };
  EXPECT_EQ(packed({wide_q8}).size(), 70u);
  EXPECT_EQ(packed({wide_q8, wide_q8}).size(), 139u);
  for (const auto& c : cases) {
    const speex_frames f = count_speex_frames(c.packet.data(), std::uint32_t(c.packet.size()));
    EXPECT_EQ(f.count, c.count) << c.what;
    if (c.count) {
      EXPECT_EQ(f.mode, c.mode) << c.what;
    }
  }
}

// GStreamer's header as flvmux writes it: Speex 1.2.1, 16 kHz wideband, mono, a frame a packet.
bytes gstreamer_header(std::uint32_t frames = 1) {
  std::uint8_t h[speex_header_size];
  make_speex_header(1, frames, h);
  bytes b(h, h + speex_header_size);
  const std::string version = "1.2.1";
  std::copy(version.begin(), version.end(), b.begin() + 8);
  return b;
}

// "Encoded with GStreamer Speexenc", no comments, the framing byte: 40 bytes.
bytes gstreamer_comment(const std::string& comment = "") {
  const std::string vendor = "Encoded with GStreamer Speexenc";
  const auto le32 = [](std::uint32_t v) {
    return bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                 std::uint8_t(v >> 24)};
  };
  bytes b = le32(std::uint32_t(vendor.size())) + bytes(vendor.begin(), vendor.end()) +
            le32(comment.empty() ? 0 : 1);
  if (!comment.empty())
    b = b + le32(std::uint32_t(comment.size())) + bytes(comment.begin(), comment.end());
  return b + bytes{1};
}

TEST(speex_packet, headers_and_comments_are_told_by_their_bytes) {
  speex_header h;
  ASSERT_TRUE(read_speex_header(gstreamer_header().data(), speex_header_size, h));
  EXPECT_EQ(h.rate, 16000u);
  EXPECT_EQ(h.mode, 1u);
  EXPECT_EQ(h.channels, 1u);
  EXPECT_EQ(h.frames_per_packet, 1u);
  bytes bad_channels = gstreamer_header();
  bad_channels[48] = 3;
  bytes no_frames = gstreamer_header();
  no_frames[64] = 0;
  bytes magic = gstreamer_header();
  magic[0] = 's';
  const bytes header = gstreamer_header();
  const bytes short_by_one(header.begin(), header.end() - 1);
  for (const bytes& b : {bad_channels, no_frames, magic, short_by_one})
    EXPECT_FALSE(read_speex_header(b.data(), std::uint32_t(b.size()), h));

  EXPECT_EQ(gstreamer_comment().size(), 40u);
  EXPECT_TRUE(is_speex_comment(gstreamer_comment().data(), 40));
  const bytes tagged = gstreamer_comment("DESCRIPTION=audiotest wave");
  EXPECT_EQ(tagged.size(), 70u);
  EXPECT_TRUE(is_speex_comment(tagged.data(), 70));
  const bytes frame = packed({{6, {3}}});
  EXPECT_FALSE(is_speex_comment(frame.data(), std::uint32_t(frame.size())));
  bytes long_vendor = gstreamer_comment();
  long_vendor[0] = 40;
  EXPECT_FALSE(is_speex_comment(long_vendor.data(), 40));
  bytes trailing = gstreamer_comment() + bytes{0, 0};
  EXPECT_FALSE(is_speex_comment(trailing.data(), std::uint32_t(trailing.size())));
}

struct read_packets {
  std::vector<bytes> payloads;
  std::vector<std::uint32_t> frames_per_packet;  // as the setup each was played with says
};

// Every payload next_audio_packet hands on, from the start, and the frames a packet its setup
// says.
read_packets packets_of(const bytes& file) {
  host_with_decoder h;
  auto mem = memory_file::make(file);
  opened_input d;
  open_on(d, *mem);
  abort_callback_none abort;
  d.reader.rewind_to_first_tag(abort);
  d.setups.resume_at(0);
  read_packets out;
  audio_packet p;
  while (next_audio_packet(d, p, abort)) {
    out.payloads.emplace_back(p.data, p.data + p.size);
    const codec_setup& s = d.setups.in_force();
    speex_header header;
    out.frames_per_packet.push_back(
        read_speex_header(s.config.data(), s.config.size(), header) ? header.frames_per_packet : 1);
  }
  return out;
}

TEST(speex_packet, header_and_comment_are_the_setup_and_never_audio) {
  const bytes one = packed({{6, {3}}}), two = packed({{6, {3}}, {6, {3}}});
  struct {
    const char* what;
    flv_builder file;
    std::vector<bytes> payloads;
    std::vector<std::uint32_t> frames;
  } cases[] = {
      {"GStreamer: header, comment, a frame a packet",
       flv_builder()
           .header()
           .audio(0, bytes{0xB2} + gstreamer_header())
           .audio(0, bytes{0xB2} + gstreamer_comment())
           .audio(0, bytes{0xB2} + one)
           .audio(11, bytes{0xB2} + one),
       {one, one},
       {1, 1}},
      {"GStreamer with nframes=2: the header's count, the short last packet its own",
       flv_builder()
           .header()
           .audio(0, bytes{0xB2} + gstreamer_header(2))
           .audio(0, bytes{0xB2} + gstreamer_comment("DESCRIPTION=audiotest wave"))
           .audio(0, bytes{0xB2} + two)
           .audio(40, bytes{0xB2} + two)
           .audio(80, bytes{0xB2} + one),
       {two, two, one},
       {2, 2, 1}},
      {"ffmpeg's frames_per_packet 2, no header: counted from the bits",
       flv_builder()
           .header()
           .audio(0, bytes{0xB2} + two)
           .audio(40, bytes{0xB2} + two)
           .audio(80, bytes{0xB2} + one),
       {two, two, one},
       {2, 2, 1}},
      {"bits that say nothing keep the count in force",
       flv_builder()
           .header()
           .audio(0, bytes{0xB2} + two)
           .audio(40, bytes{0xB2, 0x4C, 1, 2, 3})
           .audio(80, bytes{0xB2} + two),
       {two, bytes{0x4C, 1, 2, 3}, two},
       {2, 2, 2}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const read_packets r = packets_of(c.file.data());
    EXPECT_EQ(r.payloads, c.payloads);
    EXPECT_EQ(r.frames_per_packet, c.frames);
  }
}

// A packet read before the header ahead of it was known got a setup of its own for its count;
// read again after the header, it plays with the header's, as the packets before it do.
TEST(speex_packet, a_packet_read_again_after_its_header_was_learnt_plays_with_the_header) {
  const bytes one = bytes{0xB2} + packed({{6, {3}}});
  const bytes two = bytes{0xB2} + packed({{6, {3}}, {6, {3}}});
  flv_builder f;
  f.header().audio(0, one).audio(20, bytes{0xB2} + gstreamer_header(2));
  f.audio(20, bytes{0xB2} + gstreamer_comment()).audio(20, two).audio(60, two).audio(100, two);
  host_with_decoder h;
  auto file = memory_file::make(f.trailer().data());
  opened_input d;
  open_on(d, *file);
  abort_callback_none abort;
  std::vector<std::uint64_t> at;
  audio_packet p;
  play_from_first_tag(d, abort);
  while (next_audio_packet(d, p, abort))
    at.push_back(p.record_at);
  ASSERT_EQ(at.size(), 4u);
  // As an instance does that knows nothing of the header yet: the last packet first.
  d.setups.start(d.stream.setup, d.reader.data_offset());
  d.reader.place_at({at[3], {}}, abort);
  d.setups.resume_at(at[3]);
  ASSERT_TRUE(next_audio_packet(d, p, abort));
  play_from_first_tag(d, abort);
  while (next_audio_packet(d, p, abort)) {
  }
  d.setups.resume_at(at[1]);
  bytes header(d.setups.in_force().config.data(),
               d.setups.in_force().config.data() + d.setups.in_force().config.size());
  speex_header read;
  ASSERT_TRUE(read_speex_header(header.data(), static_cast<std::uint32_t>(header.size()), read));
  EXPECT_EQ(read.frames_per_packet, 2u);
  for (const std::uint64_t k : {at[2], at[3]}) {
    d.setups.resume_at(k);
    const codec_setup& s = d.setups.in_force();
    EXPECT_EQ(bytes(s.config.data(), s.config.data() + s.config.size()), header) << k;
  }
}

// GStreamer's encoder times its packets without its lookahead, the first one at the start: the
// tags after it stand that much before their frames, which the decode plays end to end. Other
// timestamps, and those that do not show it over three steps, stand where they are.
TEST(speex_packet, tags_that_leave_the_lookahead_out_stand_before_their_frames) {
  const bytes one = bytes{0xB2} + packed({{6, {3}}});
  const bytes two = bytes{0xB2} + packed({{6, {3}}, {6, {3}}});
  const bytes header = bytes{0xB2} + gstreamer_header(),
              comment = bytes{0xB2} + gstreamer_comment();
  const auto stream = [&](std::vector<std::uint32_t> times, const bytes& packet, bool setup) {
    flv_builder f;
    f.header();
    if (setup) f.audio(0, header).audio(0, comment);
    for (const std::uint32_t ms : times)
      f.audio(ms, packet);
    return f.trailer();
  };
  struct {
    const char* what;
    flv_builder file;
    std::uint32_t early_ms;
    double length;  // from the tags, seconds: what the decode plays
  } cases[] = {
      {"GStreamer: 143 samples, 9 ms as the tags round it", stream({0, 11, 31, 51, 71}, one, true),
       9, 0.1},
      {"the same without the header and comment", stream({0, 11, 31, 51, 71}, one, false), 9, 0.1},
      {"two frames a packet: 40 ms steps", stream({0, 31, 71, 111}, two, false), 9, 0.16},
      {"a recording that starts late", stream({5000, 5011, 5031, 5051}, one, true), 9, 0.08},
      {"ffmpeg: on the frames", stream({0, 20, 40, 60, 80}, one, false), 0, 0.1},
      {"the tags' rounding", stream({0, 19, 39, 59}, one, false), 0, 0.079},
      {"tags that share the first time", stream({0, 0, 20, 40}, one, false), 0, 0.06},
      {"steps that are not the frames'", stream({0, 11, 31, 60}, one, false), 0, 0.089},
      {"too few tags to tell", stream({0, 11, 31}, one, false), 0, 0.051},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_with_decoder h;
    auto mem = memory_file::make(c.file.data());
    opened_input d;
    open_on(d, *mem);
    EXPECT_EQ(d.stream.tags_early_ms, c.early_ms);
    abort_callback_none abort;
    EXPECT_NEAR(length_from_tags(d, abort), c.length, 1e-9);
  }
}

}  // namespace
}  // namespace ostrandel::testing
