// Enhanced FLV streams played: the track chosen, its SequenceStart as the setup record's private
// data, its coded frames as the packets, Opus's pre-skip dropped; SequenceStarts a decoder could
// not be set up from are refused at opening.
#include <gtest/gtest.h>

#include <optional>

#include "component/flv_input.h"
#include "component/track_information.h"
#include "demux/audio_packet.h"
#include "tests/support/flv_builder.h"
#include "tests/support/memory_sample_block.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/recording_track_info.h"

namespace ostrandel::testing {
namespace {

using tech_fields = std::map<std::string, std::string>;

// [0x9T][FourCC][payload], T the packet type.
bytes ex_tag(std::uint8_t packet_type, const char* fourcc, const bytes& payload) {
  // The packet type shares a byte with the 0x90 marker, so it has to stay below 16: type 1 gives
  // 0x91, while a larger value would spill into the marker's bits.
  return bytes{static_cast<std::uint8_t>(0x90 | packet_type)} + text(fourcc) + payload;
}

// A one-track multitrack tag, as OBS and ffmpeg write tracks beside the first.
bytes track_tag(std::uint8_t packet_type, const char* fourcc, std::uint8_t id,
                const bytes& payload) {
  // Here the packet type has a byte of its own, after the marker 0x95. The track id follows the
  // FourCC, and with one track in the tag no size goes before the payload.
  return bytes{0x95, packet_type} + text(fourcc) + bytes{id} + payload;
}

// Builds an OpusHead without checking it, so that the refusal cases can ask for zero channels or a
// family that does not fit its table. With the default empty table it is 19 bytes long; a family
// that needs a mapping table gets it from the caller.
bytes opus_head(std::uint8_t channels, std::uint16_t pre_skip, std::uint8_t family = 0,
                const bytes& table = {}) {
  // The pre-skip goes in low byte first: 312 is 0x0138, written as 0x38, 0x01. Both casts are
  // needed, as a brace list refuses the narrowing from the shifted int.
  return text("OpusHead") +
         bytes{1,
               channels,
               static_cast<std::uint8_t>(pre_skip),
               static_cast<std::uint8_t>(pre_skip >> 8),
               0x80,
               0xBB,
               0,
               0,
               0,
               0,
               family} +
         table;
}

// Packs a FLAC STREAMINFO body of 34 bytes, with neither the "fLaC" marker nor a block header;
// callers add those where they want them. Bytes not set below stay zero, which FLAC takes as
// unknown for the frame sizes, the length and the MD5.
bytes streaminfo(std::uint32_t rate, std::uint32_t channels, std::uint32_t bits) {
  bytes b(34, 0);
  b[0] = 0x10;
  b[2] = 0x10;  // blocks of 4096
  // The rate takes 20 bits: all of bytes 10 and 11 and the high half of byte 12. 96000 is 0x17700,
  // so these bytes are 0x17 and 0x70, and the half byte left over is 0.
  b[10] = static_cast<std::uint8_t>(rate >> 12);
  b[11] = static_cast<std::uint8_t>(rate >> 4);
  // Channels and bits are stored less one, and the five bits of the sample size straddle two
  // bytes. For 6 channels of 24 bits, 5 << 1 and the top bit of 23 make 0x0B here, and the low
  // four bits make 0x70 in the next byte.
  b[12] = static_cast<std::uint8_t>((rate & 15) << 4 | (channels - 1) << 1 | (bits - 1) >> 4);
  b[13] = static_cast<std::uint8_t>(((bits - 1) & 15) << 4);
  return b;
}

// Frame k of a stream, as the fixtures number them.
bytes frame(const bytes& first, int k) {
  // Works on a copy, so the codec's first bytes can serve for the next frame too. The number at
  // the end makes each frame of a stream different, so a lost, repeated or swapped packet shows in
  // a comparison.
  bytes f = first;
  f.push_back(static_cast<std::uint8_t>(k));
  return f;
}

// One codec's stream and what opening it must report. stream_of turns the first fields into a
// file; the tests compare the rest with what the decoder was asked for and with the track's
// description.
struct codec_case {
  const char* what;
  const char* fourcc;
  // An empty payload is not the same as none: with bytes{} the tag is written and holds nothing
  // after its FourCC.
  std::optional<bytes> sequence_start;  // none: the file has no SequenceStart
  std::optional<bytes> multichannel;
  bytes first_frame;
  const char* codec_id;
  // Zero means that the setup record leaves the value open, as for AC-3, whose empty SequenceStart
  // tells neither.
  std::uint32_t rate, channels;
  // May be true only where sequence_start holds a value, since the test then dereferences it.
  bool private_data;  // the SequenceStart's payload is the record's private data
  tech_fields tech;   // before the decoder describes itself
};

// The SequenceStart (and MultichannelConfig), then three frames 20 ms apart.
bytes stream_of(const codec_case& c) {
  flv_builder f;
  f.header();
  // The configuration tags share time 0 with the first frame, so it is their place in the file,
  // not their timestamp, that puts them ahead of it.
  if (c.sequence_start) f.audio(0, ex_tag(ex_sequence_start, c.fourcc, *c.sequence_start));
  if (c.multichannel) f.audio(0, ex_tag(ex_multichannel_config, c.fourcc, *c.multichannel));
  for (int k = 0; k < 3; ++k)
    f.audio(20 * k, ex_tag(ex_coded_frames, c.fourcc, frame(c.first_frame, k)));
  return f.trailer().data();
}

// The cases cover SequenceStarts that describe the stream, empty ones and absent ones. Two tests
// run over the same list, one with a decoder and one without.
std::vector<codec_case> codec_cases() {
  const bytes asc = {0x11, 0x90};  // AAC LC, 48 kHz, stereo
  // The marker, a block header (0x80 for the last block, of type STREAMINFO, then its length in 24
  // bits) and the body: 4 + 4 + 34 = 42 bytes.
  const bytes flac = text("fLaC") + bytes{0x80} + be24(34) + streaminfo(96000, 6, 24);
  // In the optional fields a bare {} means no value, while bytes{} means an empty payload. Writing
  // bytes{} for the fourth field would add an empty MultichannelConfig tag to the file.
  return {
      {"opus",
       "Opus",
       opus_head(2, 312),
       {},
       {0xFC},
       "A_OPUS",
       48000,
       2,
       true,
       {{"samplerate", "48000"}, {"channels", "2"}, {"codec", "Opus"}}},
      {"opus, mono",
       "Opus",
       opus_head(1, 312),
       {},
       {0xFC},
       "A_OPUS",
       48000,
       1,
       true,
       {{"samplerate", "48000"}, {"channels", "1"}, {"codec", "Opus"}}},
      {"opus, empty SequenceStart: stereo",
       "Opus",
       bytes{},
       {},
       {0xFC},
       "A_OPUS",
       48000,
       2,
       false,
       {{"samplerate", "48000"}, {"channels", "2"}, {"codec", "Opus"}}},
      {"opus without a SequenceStart: stereo",
       "Opus",
       std::nullopt,
       {},
       {0xFC},
       "A_OPUS",
       48000,
       2,
       false,
       {{"samplerate", "48000"}, {"channels", "2"}, {"codec", "Opus"}}},
      {"flac",
       "fLaC",
       flac,
       {},
       {0xFF, 0xF8},
       "A_FLAC",
       96000,
       6,
       true,
       {{"samplerate", "96000"},
        {"channels", "6"},
        {"bitspersample", "24"},
        {"encoding", "lossless"},
        {"codec", "FLAC"}}},
      {"ac-3", "ac-3", bytes{}, {}, {0x0B, 0x77}, "A_AC3", 0, 0, false, {{"codec", "AC3"}}},
      {"ac-3, MultichannelConfig",
       "ac-3",
       bytes{},
       bytes{1, 6, 0, 0, 0, 0x3F},
       {0x0B, 0x77},
       "A_AC3",
       0,
       6,
       false,
       {{"channels", "6"}, {"codec", "AC3"}}},
      {"e-ac-3",
       "ec-3",
       std::nullopt,
       {},
       {0x0B, 0x77},
       "A_EAC3",
       0,
       0,
       false,
       {{"codec", "E-AC3"}}},
      {"aac",
       "mp4a",
       asc,
       {},
       {0x21, 0x10},
       "A_AAC",
       48000,
       2,
       true,
       {{"samplerate", "48000"}, {"channels", "2"}, {"codec", "AAC"}}},
      // MPEG-1 layer III at 48 kHz, mono: the frame header says so.
      {"mp3",
       ".mp3",
       bytes{},
       {},
       {0xFF, 0xFB, 0x94, 0xC4},
       "A_MPEG/L3",
       48000,
       1,
       false,
       {{"samplerate", "48000"}, {"channels", "1"}, {"codec", "MP3"}}},
  };
}

// Plays an opened input from its first tag to the end and gives the packets' bytes, whatever was
// read from it before.
std::vector<bytes> played_payloads(opened_input& d) {
  abort_callback_none abort;
  d.reader.rewind_to_first_tag(abort);
  // Has to come after the rewind: the setup history is resumed at the position the reader has just
  // been moved to.
  d.setups.resume_at(d.reader.next_tag_at());
  std::vector<bytes> out;
  audio_packet p;
  // One packet object serves the whole loop, so the bytes are copied out before the next call
  // overwrites its pointer and size.
  while (next_audio_packet(d, p, abort))
    out.emplace_back(p.data, p.data + p.size);
  return out;
}

TEST(ex_playback, each_codec_is_set_up_from_its_sequence_start_and_plays_its_frames) {
  for (const auto& c : codec_cases()) {
    SCOPED_TRACE(c.what);
    // Made before the input is opened, because opening already asks this host for a decoder; it is
    // also new for each case, so its records hold one opening.
    host_with_decoder h;
    auto file = memory_file::make(stream_of(c));
    opened_input d;
    open_on(d, *file);
    // Stops the test here if opening asked for no decoder or for several, as the lines below index
    // the first record.
    ASSERT_EQ(h.codec_ids.size(), 1u);
    EXPECT_EQ(h.codec_ids[0], c.codec_id);
    EXPECT_EQ(h.setups[0].sample_rate, c.rate);
    EXPECT_EQ(h.setups[0].header_rate, 0u);
    EXPECT_EQ(h.setups[0].channels, c.channels);
    // The SequenceStart is dereferenced only when private_data is true, which keeps the case
    // without one from reading an empty optional.
    EXPECT_EQ(h.private_data[0], c.private_data ? *c.sequence_start : bytes{});
    EXPECT_EQ(h.setups[0].private_size, h.private_data[0].size());
    ASSERT_TRUE(d.decoder);

    std::vector<bytes> frames;
    for (int k = 0; k < 3; ++k)
      frames.push_back(frame(c.first_frame, k));
    // The payloads must come out bare, without the marker byte and the FourCC that ex_tag put
    // before them.
    EXPECT_EQ(played_payloads(d), frames);
    // AAC is primed with its first frame, as in FLV's own AAC.
    EXPECT_EQ(h.decoder().primed, c.fourcc == std::string("mp4a") ? frames[0] : bytes{});

    recording_track_info info;
    abort_callback_none abort;
    fill_track_info(d, d.decoder, d.tags_length, 0, info, abort);
    // Whole maps are compared, so a field too many fails as well as one missing or wrong. The
    // decoder adds just its own entry to what the file tells.
    tech_fields expected = c.tech;
    expected["decoder"] = "scripted";
    EXPECT_EQ(info.tech, expected);
  }
}

// A player without decoders for these codecs: each file opens, is described as before, and
// playing it is refused.
TEST(ex_playback, without_a_decoder_each_is_described_and_refused_for_playback) {
  for (const auto& c : codec_cases()) {
    SCOPED_TRACE(c.what);
    host_with_decoder h;
    // Set before the input is created, since the decoder is asked for during opening.
    h.refuse = true;
    auto file = memory_file::make(stream_of(c));
    service_ptr<input_decoder> input;
    abort_callback_none abort;
    create_input<flv_input_decoder>(input, file.get(), "m.flv", open_reason_decode, abort);
    ASSERT_TRUE(input);
    EXPECT_EQ(h.codec_ids.size(), 1u);  // asked, and none accepted
    recording_track_info info;
    input->fill_track_info(0, info, abort);
    // Compared without the "decoder" entry that the test above adds, as no decoder was set up to
    // describe itself.
    EXPECT_EQ(info.tech, c.tech);
    try {
      input->start_playback(0, 0, abort);
      ADD_FAILURE() << "played";
    } catch (const exception_io_unsupported_format& e) {
      EXPECT_STREQ(e.what(), "Unsupported file format");
    }
  }
}

// Each case breaks one configuration in its own way. The last depends on mapping family 0, which
// has no table and covers one or two channels, so its three channels cannot be set up.
TEST(ex_playback, a_sequence_start_no_decoder_could_take_is_refused_at_opening) {
  const struct {
    const char* what;
    bytes tag;
  } cases[] = {
      {"OpusHead with no channels", ex_tag(ex_sequence_start, "Opus", opus_head(0, 0))},
      {"OpusHead of mapping family 3",
       ex_tag(ex_sequence_start, "Opus", opus_head(2, 0, 3, {1, 1, 0, 1}))},
      {"OpusHead cut short", ex_tag(ex_sequence_start, "Opus", text("OpusHead") + bytes{1, 2})},
      {"STREAMINFO of the wrong length",
       ex_tag(ex_sequence_start, "fLaC", text("fLaC") + bytes(30, 0x11))},
      {"STREAMINFO of 0 Hz", ex_tag(ex_sequence_start, "fLaC", streaminfo(0, 2, 16))},
      {"AudioSpecificConfig of one byte", ex_tag(ex_sequence_start, "mp4a", {0x12})},
      {"on a track of a multitrack tag", track_tag(ex_sequence_start, "Opus", 0, opus_head(3, 0))},
  };
  for (const auto& c : cases) {
    // Both reasons are tried, so that reading a file's info refuses it just as opening it for
    // playback does.
    for (open_reason reason : {open_reason_info_read, open_reason_decode}) {
      // A new host for each opening, so the check that no setup reached a decoder speaks of this
      // opening alone.
      host_with_decoder h;
      flv_builder f;
      f.header().audio(0, c.tag).audio(0, ex_tag(ex_coded_frames, "Opus", {0xFC}));
      auto file = memory_file::make(f.data());
      opened_input d;
      try {
        open_on(d, *file, reason);
        ADD_FAILURE() << c.what << ": opened";
      } catch (const exception_io_data& e) {
        EXPECT_STREQ(e.what(), "Unsupported format or corrupted file") << c.what;
      }
      EXPECT_TRUE(h.setups.empty()) << c.what;  // never shown to a decoder
    }
  }
}

// Tags written by ex_tag carry no track id and count as track 0. The payloads begin with their
// track's number, so a packet from the wrong track is seen at once. The other tracks are listed in
// the order the file brings them, not by id: "2: AAC, 1: AC3" in the first case.
TEST(ex_playback, the_default_track_plays_and_the_others_are_listed) {
  const bytes head = opus_head(2, 0);
  const bytes asc = {0x12, 0x10};
  struct {
    const char* what;
    flv_builder file;
    std::uint8_t played;
    const char* codec_id;
    // The time of the played track's first frame, not of the file's first audio tag: 40 in the
    // first case, although other tracks have frames from 0 and 10 ms.
    std::uint32_t first_ms;
    std::vector<bytes> payloads;
    const char* others;
  } cases[] = {
      {"track 0 after tracks 2 and 1",
       flv_builder()
           .header()
           .audio(0, track_tag(0, "mp4a", 2, asc))
           .audio(0, track_tag(0, "ac-3", 1, {}))
           .audio(0, track_tag(1, "mp4a", 2, {2, 0}))
           .audio(10, track_tag(1, "ac-3", 1, {1, 0}))
           .audio(40, ex_tag(0, "Opus", head))
           .audio(40, ex_tag(1, "Opus", {0, 0}))
           .audio(60, track_tag(1, "mp4a", 2, {2, 1}))
           .audio(60, ex_tag(1, "Opus", {0, 1})),
       0,
       "A_OPUS",
       40,
       {{0, 0}, {0, 1}},
       "2: AAC, 1: AC3"},
      {"no track 0: the lowest id",
       flv_builder()
           .header()
           .audio(0, track_tag(0, "mp4a", 3, asc))
           .audio(0, track_tag(1, "mp4a", 3, {3, 0}))
           .audio(0, track_tag(1, "ec-3", 2, {2, 0}))
           .audio(20, track_tag(1, "mp4a", 3, {3, 1}))
           .audio(20, track_tag(1, "ec-3", 2, {2, 1})),
       2,
       "A_EAC3",
       0,
       {{2, 0}, {2, 1}},
       "3: AAC"},
      // Track 1 first and longer than the opening's probe: the whole tag is read.
      {"many tracks in one tag",
       flv_builder()
           .header()
           .audio(0, bytes{0x95, 0x20} + text("fLaC") + bytes{1} + be24(38) + bytes{0x80} +
                         be24(34) + streaminfo(44100, 2, 16) + text("Opus") + bytes{0} + be24(19) +
                         head)
           .audio(0, bytes{0x95, 0x11} + text("Opus") + bytes{1} + be24(300) + bytes(300, 1) +
                         bytes{0} + be24(2) + bytes{0, 0})
           .audio(20, bytes{0x95, 0x11} + text("Opus") + bytes{0} + be24(2) + bytes{0, 1} +
                          bytes{1} + be24(3) + bytes{1, 1, 1}),
       0,
       "A_OPUS",
       0,
       {{0, 0}, {0, 1}},
       "1: FLAC"},
  };
  // Not const, because trailer() is called on the case's own builder.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_with_decoder h;
    auto file = memory_file::make(c.file.trailer().data());
    opened_input d;
    open_on(d, *file);
    EXPECT_EQ(d.stream.ex_track_id, c.played);
    EXPECT_EQ(d.stream.first_audio_ms, c.first_ms);
    ASSERT_EQ(h.codec_ids.size(), 1u);
    EXPECT_EQ(h.codec_ids[0], c.codec_id);
    EXPECT_EQ(played_payloads(d), c.payloads);
    recording_track_info info;
    abort_callback_none abort;
    fill_track_info(d, d.decoder, d.tags_length, 0, info, abort);
    // Indexing the map makes an empty entry when the field is missing, so that shows as a failed
    // comparison and not as an exception.
    EXPECT_EQ(info.tech["other_tracks"], c.others);
  }
}

// A seek's landing walk looks at each tag's tracks (reading into its data), then passes it on to
// the setup history: a SequenceStart sent again is met with its own bytes, not those after it.
TEST(ex_playback, a_sequence_start_again_is_met_whole_after_a_look_at_its_tracks) {
  // The two heads have the same length but differ in channels and pre-skip, so the bytes in force
  // tell which of them was met.
  const bytes first = opus_head(2, 0);
  const bytes again = opus_head(1, 312);
  flv_builder f;
  f.header()
      .audio(0, track_tag(ex_sequence_start, "Opus", 0, first))
      .audio(0, track_tag(ex_sequence_start, "mp4a", 2, {0x12, 0x10}))
      .audio(0, track_tag(ex_coded_frames, "Opus", 0, {0xFC, 0}))
      .audio(20, track_tag(ex_coded_frames, "mp4a", 2, {2, 0}))
      .audio(40, track_tag(ex_sequence_start, "Opus", 0, again))
      .audio(40, track_tag(ex_coded_frames, "Opus", 0, {0xFC, 1}))
      .audio(60, track_tag(ex_coded_frames, "mp4a", 2, {2, 1}));
  host_with_decoder h;
  auto file = memory_file::make(f.trailer().data());
  opened_input d;
  open_on(d, *file);
  ASSERT_EQ(d.stream.other_track_count, 1u);
  abort_callback_none abort;
  d.reader.rewind_to_first_tag(abort);
  d.setups.resume_at(d.reader.next_tag_at());
  flv_tag t;
  std::vector<bytes> configs;
  while (d.reader.next(t, abort)) {
    // The type is tested first, so other tags are not searched for tracks. The look at the tracks
    // then has to come before the tag is passed on, as that order is what this test exercises;
    // tags holding just track 2 are skipped.
    if (t.tag_type != tag_type_audio || !holds_stream_packets(d, t, abort)) continue;
    pass_audio_tag(d, t, abort);
    // Read after the tag was passed, so a SequenceStart already counts for its own entry. The four
    // Opus tags, start, frame, start, frame, therefore give first, first, again, again.
    const codec_config& c = d.setups.in_force().config;
    configs.emplace_back(c.data(), c.data() + c.size());
  }
  EXPECT_EQ(configs, (std::vector<bytes>{first, first, again, again}));
  EXPECT_EQ(d.setups.in_force().pre_skip, 312u);
}

TEST(ex_playback, a_sequence_start_longer_than_the_probe_is_read_whole) {
  // Two bytes of stream counts, 240 and 0, then one mapping byte for each channel, 0 to 239. With
  // the 19 bytes before it the OpusHead comes to 261 bytes.
  bytes table = {240, 0};
  for (int i = 0; i < 240; ++i)
    table.push_back(static_cast<std::uint8_t>(i));
  const bytes many_channels = opus_head(240, 100, 255, table);
  // STREAMINFO is not the last block here, hence 0x00, and a padding block of 1000 bytes closes
  // the configuration: 4 + 4 + 34 + 4 + 1000 = 1046 bytes.
  const bytes padded_flac = text("fLaC") + bytes{0x00} + be24(34) + streaminfo(32000, 1, 16) +
                            bytes{0x81} + be24(1000) + bytes(1000, 0);
  const struct {
    const char* what;
    const char* fourcc;
    bytes sequence_start;
    std::uint32_t rate, channels;
  } cases[] = {
      {"OpusHead of 240 channels", "Opus", many_channels, 48000, 240},
      {"FLAC configuration with padding", "fLaC", padded_flac, 32000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the cases themselves: one shortened to 256 bytes or fewer would still pass the checks
    // below without testing a long SequenceStart.
    ASSERT_GT(c.sequence_start.size(), 256u);
    host_with_decoder h;
    flv_builder f;
    f.header().audio(0, ex_tag(0, c.fourcc, c.sequence_start)).audio(0, ex_tag(1, c.fourcc, {7}));
    auto file = memory_file::make(f.data());
    opened_input d;
    open_on(d, *file);
    EXPECT_EQ(d.stream.sample_rate, static_cast<std::int32_t>(c.rate));
    EXPECT_EQ(d.stream.channels, static_cast<std::int32_t>(c.channels));
    ASSERT_EQ(h.private_data.size(), 1u);
    // The padding and the mapping table must arrive too, not just the fields from which rate and
    // channels are taken.
    EXPECT_EQ(h.private_data[0], c.sequence_start);
  }
}

// Covers the offset on a plain tag, its absence, and the offset on a multitrack tag. The three
// bytes after the size byte are the nanoseconds, high byte first: 0x003039 is 12345 and 0x0F4240
// is 1000000.
TEST(ex_playback, packets_carry_their_mod_ex_timestamp_offset) {
  flv_builder f;
  f.header()
      .audio(0, ex_tag(0, "Opus", {}))
      .audio(0, bytes{0x97, 0x02, 0x00, 0x30, 0x39, 0x01} + text("Opus") + bytes{0xFC, 0})
      .audio(20, ex_tag(1, "Opus", {0xFC, 1}))
      .audio(40, bytes{0x97, 0x02, 0x0F, 0x42, 0x40, 0x05, 0x01} + text("Opus") + bytes{0} +
                     bytes{0xFC, 2});
  host_with_decoder h;
  auto file = memory_file::make(f.data());
  opened_input d;
  open_on(d, *file);
  abort_callback_none abort;
  d.reader.rewind_to_first_tag(abort);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> times;
  audio_packet p;
  while (next_audio_packet(d, p, abort))
    times.emplace_back(p.timestamp_ms, p.offset_ns);
  // The last offset is a full millisecond, yet it is not carried over: the packet stays at 40 ms
  // with 1000000 ns beside it. The middle packet's 0 shows that an offset does not linger from the
  // tag before.
  EXPECT_EQ(times, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                       {0, 12345}, {20, 0}, {40, 1000000}}));
}

// The scripted decoder puts out 200 samples a packet; the OpusHead's pre-skip is 312.
struct opus_instance {
  // Declared first, so it is built before the input that needs its decoder and destroyed after it.
  host_with_decoder h;
  service_ptr<memory_file> file;
  service_ptr<input_decoder> input;
  abort_callback_none abort;
  memory_sample_block block;

  opus_instance() {
    flv_builder f;
    f.header().audio(0, ex_tag(0, "Opus", opus_head(1, 312)));
    for (int k = 0; k < 6; ++k)
      f.audio(20 * k, ex_tag(1, "Opus", {0xFC, static_cast<std::uint8_t>(k)}));
    file = memory_file::make(f.data());
    create_input<flv_input_decoder>(input, file.get(), "m.flv", open_reason_decode, abort);
    // Far more entries than the test's playbacks and seeks together need, as the file has six
    // packets.
    h.decoder().outputs.assign(100, scripted_output{200, 48000});
  }
  // The sample count of each block decode_next gives, to the end.
  std::vector<std::uint32_t> blocks() {
    std::vector<std::uint32_t> out;
    // The block is reused, so its count is taken before the next call fills it again.
    while (input->decode_next(block, abort))
      out.push_back(block.sample_count());
    return out;
  }
};

TEST(ex_playback, opus_pre_skip_is_dropped_from_the_start_of_the_output) {
  opus_instance o;
  o.input->start_playback(0, 0, o.abort);
  // 200 dropped, then 112 of the next 200.
  const std::vector<std::uint32_t> whole = {88, 200, 200, 200, 200};
  // Six packets of 200 samples make 1200; less 312, 888 are left, which is 88 + 4 * 200. The first
  // packet lies wholly inside the pre-skip and gives no block at all, hence five counts.
  EXPECT_EQ(o.blocks(), whole);
  // The packet that gives no output is decoded all the same.
  EXPECT_EQ(o.h.decoder().decoded.size(), 6u);
  // Playing again, or a seek that lands on the first frame, starts over.
  o.input->start_playback(0, 0, o.abort);
  EXPECT_EQ(o.blocks(), whole);
  o.input->seek_to_time(0, o.abort);
  EXPECT_EQ(o.blocks(), whole);
  // A seek to the third packet's first sample drops nothing: on the whole decode's time line it
  // lies the pre-skip before its tag's time, at 40 - 6.5 ms.
  o.input->seek_to_time(0.0335, o.abort);
  // 312 samples at 48000 Hz are 6.5 ms. Four full blocks are left, for packets 2 to 5, and
  // whatever is decoded ahead of the target gives no block.
  EXPECT_EQ(o.blocks(), (std::vector<std::uint32_t>{200, 200, 200, 200}));
}

}  // namespace
}  // namespace ostrandel::testing

namespace ostrandel::testing {
namespace {

// Tags of another track at the same times are no landing place: a seek lands on the played
// track's tag, whichever comes first.
TEST(ex_playback, a_seek_lands_on_the_played_tracks_tag) {
  // Both orders are needed, as the two tracks' tags share each timestamp and a landing chosen by
  // time alone would depend on which comes first.
  for (bool other_first : {false, true}) {
    SCOPED_TRACE(other_first ? "the other track's tags first" : "the played track's first");
    flv_builder f;
    // The Opus SequenceStart is empty and so brings no pre-skip; the seek targets below can be the
    // tags' own times.
    f.header().audio(0, ex_tag(0, "Opus", {})).audio(0, track_tag(0, "mp4a", 1, {0x12, 0x10}));
    for (int k = 0; k < 8; ++k) {
      const auto ms = static_cast<std::uint32_t>(20 * k);
      const bytes other = track_tag(1, "mp4a", 1, {0x21, static_cast<std::uint8_t>(k)});
      if (other_first) f.audio(ms, other);
      f.audio(ms, ex_tag(1, "Opus", {0xFC, static_cast<std::uint8_t>(k)}));
      if (!other_first) f.audio(ms, other);
    }
    host_with_decoder h;
    auto file = memory_file::make(f.trailer().data());
    opened_input d;
    open_on(d, *file);
    abort_callback_none abort;
    for (int k = 0; k < 8; ++k) {
      // The same input is sought again each time, from wherever the reads of the round before left
      // it.
      seek_input(d, d.decoder, 0.02 * k, abort);
      // Opus's pre-roll reaches back over the whole stream: the played track's packets from
      // the first on, up to the one at the target.
      for (int j = 0; j <= k; ++j) {
        audio_packet p;
        ASSERT_TRUE(next_audio_packet(d, p, abort)) << k << " " << j;
        // The second byte is the packet's number, so this checks the order as well as the track; a
        // packet of the other track would begin with 0x21.
        EXPECT_EQ(bytes(p.data, p.data + p.size), (bytes{0xFC, static_cast<std::uint8_t>(j)}))
            << k << " " << j;
      }
    }
  }
}

}  // namespace
}  // namespace ostrandel::testing
