// The format changing mid-stream: other legacy format bits, a sequence header with another
// configuration. The packets from there on go to a decoder set up for the new format; seeks
// start in the format in force where they land.
#include <gtest/gtest.h>

#include "component/flv_input.h"
#include "component/seek_trim.h"
#include "demux/setup_history.h"
#include "tests/support/flv_builder.h"
#include "tests/support/memory_sample_block.h"
#include "tests/support/opening_fixture.h"

namespace ostrandel::testing {
namespace {

// What a setup record said, as the tests compare them.
struct offered {
  std::string codec;
  std::uint32_t rate, header_rate, channels;
  bytes private_data;
  bool operator==(const offered&) const = default;
};

void PrintTo(const offered& o, std::ostream* out) {
  *out << o.codec << " " << o.rate << "/" << o.header_rate << " Hz " << o.channels << " ch, "
       << o.private_data.size() << " bytes";
}

struct instance {
  host_with_decoder h;
  service_ptr<memory_file> file;
  service_ptr<input_decoder> input;
  abort_callback_none abort;
  memory_sample_block block;

  explicit instance(const bytes& flv) {
    file = memory_file::make(flv);
    create_input<flv_input_decoder>(input, file.get(), "m.flv", open_reason_decode, abort);
    h.decoder().outputs.assign(1000, scripted_output{100, 44100});
    input->start_playback(0, 0, abort);
  }
  std::vector<offered> records() const {
    std::vector<offered> out;
    for (std::size_t i = 0; i < h.setups.size(); ++i)
      out.push_back({h.codec_ids[i], h.setups[i].sample_rate, h.setups[i].header_rate,
                     h.setups[i].channels, h.private_data[i]});
    return out;
  }
  // Plays to the end; the payloads the decoder was handed from the call on.
  std::vector<bytes> play() {
    const std::size_t before = h.decoder().decoded.size();
    while (input->decode_next(block, abort)) {
    }
    return {h.decoder().decoded.begin() + static_cast<std::ptrdiff_t>(before),
            h.decoder().decoded.end()};
  }
};

bytes numbered(std::uint8_t first, int k) {
  return bytes{first, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)};
}

std::vector<bytes> payloads(std::initializer_list<int> ks) {
  std::vector<bytes> out;
  for (int k : ks)
    out.push_back({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)});
  return out;
}

const offered pcm_44_stereo{"ostrandel:pcm", 44100, 44100, 2, {}};
const offered pcm_22_mono{"ostrandel:pcm", 22050, 22050, 1, {}};

TEST(format_change, other_legacy_bits_set_up_a_decoder_for_the_new_format) {
  // Two recordings joined: 44.1 kHz 16-bit stereo PCM, then 22.05 kHz mono.
  flv_builder f;
  f.header();
  for (int k = 0; k < 3; ++k)
    f.audio(10 * k, numbered(0x3F, k));
  for (int k = 3; k < 6; ++k)
    f.audio(10 * k, numbered(0x3A, k));
  instance i(f.data());
  EXPECT_EQ(i.play(), payloads({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(i.records(), (std::vector<offered>{pcm_44_stereo, pcm_22_mono}));
  EXPECT_EQ(i.h.entry->decode_modes.size(), 2u);
  // Back at the start, the first format again.
  i.input->seek_to_time(0, i.abort);
  EXPECT_EQ(i.play(), payloads({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(i.records(),
            (std::vector<offered>{pcm_44_stereo, pcm_22_mono, pcm_44_stereo, pcm_22_mono}));
}

TEST(format_change, a_sequence_header_with_another_configuration_sets_up_a_decoder) {
  const offered lc_44_stereo{"ostrandel:aac-lc", 44100, 44100, 2, {}};
  const offered main_22_mono{"ostrandel:aac-main", 22050, 44100, 1, {}};
  flv_builder f;
  f.header().aac(0, 0, {0x12, 0x10});
  for (int k = 0; k < 3; ++k)
    f.aac(23 * k, 1, {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)});
  f.aac(69, 0, {0x12, 0x10});  // the same again: nothing changes
  f.aac(69, 1, {3, 3});
  f.aac(92, 0, {0x0B, 0x88});  // AAC Main, 22.05 kHz, mono
  for (int k = 4; k < 7; ++k)
    f.aac(23 * k, 1, {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)});
  instance i(f.data());
  EXPECT_EQ(i.play(), payloads({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(i.records(), (std::vector<offered>{lc_44_stereo, main_22_mono}));
  // Seeks start in the configuration in force where decoding starts, once it has been met; AAC
  // is fed the frame before the target's as pre-roll.
  i.input->seek_to_time(0.023, i.abort);
  EXPECT_EQ(i.play(), payloads({0, 1, 2, 3, 4, 5, 6}));
  i.input->seek_to_time(0.115, i.abort);
  EXPECT_EQ(i.play(), payloads({4, 5, 6}));
  // Landing in the stretch the decoder is set up for asks for nothing new.
  EXPECT_EQ(i.records(),
            (std::vector<offered>{lc_44_stereo, main_22_mono, lc_44_stereo, main_22_mono}));
}

TEST(format_change, a_family_change_and_back) {
  // MP3, then AAC (its sequence header first), then MP3 again.
  flv_builder f;
  f.header().mp3(0).mp3(26).aac(52, 0, {0x12, 0x10}).aac(52, 1, {7, 7}).aac(75, 1, {8, 8});
  f.mp3(98);
  instance i(f.data());
  EXPECT_EQ(i.play().size(), 5u);
  std::vector<std::string> codecs = i.h.codec_ids;
  EXPECT_EQ(codecs,
            (std::vector<std::string>{"ostrandel:mp3", "ostrandel:aac-lc", "ostrandel:mp3"}));
}

// A seek the instance has read nothing before, past a change: decoding meets the change as the
// whole decode does, and plays in the later setup (a stream that starts as PCM replays from its
// first payload).
TEST(format_change, a_cold_seek_past_a_change_starts_in_the_later_setup) {
  flv_builder f;
  f.header();
  for (int k = 0; k < 3; ++k)
    f.audio(10 * k, numbered(0x3F, k));
  f.aac(30, 0, {0x12, 0x10});
  for (int k = 3; k < 6; ++k)
    f.aac(30 + 23 * (k - 3), 1, {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)});
  const struct {
    double seconds;
    std::vector<bytes> fed;
  } cases[] = {
      {0.053, payloads({0, 1, 2, 3, 4, 5})},
      {0.030, payloads({0, 1, 2, 3, 4, 5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    instance i(f.data());
    i.input->seek_to_time(c.seconds, i.abort);
    EXPECT_EQ(i.play(), c.fed);
    EXPECT_EQ(i.h.codec_ids, (std::vector<std::string>{"ostrandel:pcm", "ostrandel:aac-lc"}));
  }
}

// Two AAC recordings of different configurations joined, each starting at 0 with its own
// sequence header, large enough that a cold seek bisects: a seek into the second starts in its
// configuration though nothing has read its sequence header.
TEST(format_change, a_cold_seek_into_a_joined_recording_starts_in_its_configuration) {
  const offered lc_44_stereo{"ostrandel:aac-lc", 44100, 44100, 2, {}};
  const offered lc_22_mono{"ostrandel:aac-lc", 22050, 44100, 1, {}};
  flv_builder f;
  f.header();
  const bytes frame(400, 0x21);
  for (const bytes& config : {bytes{0x12, 0x10}, bytes{0x13, 0x88}}) {
    if (config[0] == 0x13) f.trailer().raw(text("FLV") + bytes{1, 4, 0, 0, 0, 9} + be32(0));
    f.aac(0, 0, config);
    for (std::uint32_t k = 0; k < (config[0] == 0x13 ? 3000u : 1000u); ++k)
      f.aac(k * 23, 1, frame);
  }
  instance i(f.data());
  ASSERT_GT(f.data().size(), 6u * 256 * 1024);
  i.input->seek_to_time(83.0, i.abort);  // 60 s into the second
  ASSERT_TRUE(i.input->decode_next(i.block, i.abort));
  EXPECT_EQ(i.records(), (std::vector<offered>{lc_44_stereo, lc_22_mono}));
}

// MP3 frames say their own rate and channels: the one decoder goes on whatever the tag bits or
// the frames' rates.
TEST(format_change, mp3_stays_with_one_decoder) {
  flv_builder f;
  f.header()
      .audio(0, {0x2F, 0xFF, 0xFB, 0x90, 0x64, 1})
      .audio(26, {0x2F, 0xFF, 0xFB, 0x94, 0x64, 2})
      .audio(50, {0x2A, 0xFF, 0xF3, 0x88, 0xC4, 3})
      .audio(74, {0x2F, 0xFF, 0xE0, 0x00, 0x00, 4});
  instance i(f.data());
  EXPECT_EQ(i.play().size(), 4u);
  EXPECT_EQ(i.h.codec_ids, std::vector<std::string>{"ostrandel:mp3"});
}

bytes opus_head(std::uint8_t channels, std::uint16_t pre_skip) {
  return text("OpusHead") + bytes{1,
                                  channels,
                                  static_cast<std::uint8_t>(pre_skip),
                                  static_cast<std::uint8_t>(pre_skip >> 8),
                                  0x80,
                                  0xBB,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0};
}

bytes opus_frames(int k) {
  return bytes{0x91} + text("Opus") +
         bytes{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)};
}

TEST(format_change, an_enhanced_flv_sequence_start_with_another_configuration) {
  const bytes stereo = opus_head(2, 120), mono = opus_head(1, 150);
  flv_builder f;
  f.header().audio(0, bytes{0x90} + text("Opus") + stereo);
  for (int k = 0; k < 3; ++k)
    f.audio(20 * k, opus_frames(k));
  f.audio(60, bytes{0x90} + text("Opus") + stereo);  // the same again
  f.audio(60, opus_frames(3));
  f.audio(80, bytes{0x90} + text("Opus") + mono);
  for (int k = 4; k < 7; ++k)
    f.audio(20 * k, opus_frames(k));
  instance i(f.data());
  std::vector<std::uint32_t> blocks;
  while (i.input->decode_next(i.block, i.abort))
    blocks.push_back(i.block.sample_count());
  EXPECT_EQ(i.h.decoder().decoded, payloads({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(i.records(),
            (std::vector<offered>{{"A_OPUS", 48000, 0, 2, stereo}, {"A_OPUS", 48000, 0, 1, mono}}));
  // Each recording's pre-skip is dropped from its start: 100 samples a packet.
  EXPECT_EQ(blocks, (std::vector<std::uint32_t>{80, 100, 100, 50, 100}));
}

TEST(format_change, a_format_without_a_decoder_is_refused_when_it_comes) {
  struct {
    const char* what;
    std::uint8_t second;  // the header byte of the second part
    const char* refused;  // the identifier no entry accepts
    const char* message;
  } cases[] = {
      {"nellymoser, which the player may lack", 0x6A, "ostrandel:nellymoser",
       "Unsupported file format"},
      {"mp3, which it must have", 0x2F, "ostrandel:mp3", "Unsupported format or corrupted file"},
  };
  for (const auto& c : cases) {
    flv_builder f;
    f.header().audio(0, numbered(0x3F, 0)).audio(10, numbered(0x3F, 1));
    f.audio(20, bytes{c.second, 0xFF, 0xFB, 2, 2});
    host_with_decoder h;
    const std::string refused = c.refused;
    h.entry->accepts = [&](const guid&, const void* setup, std::size_t) {
      return static_cast<const decoder_setup*>(setup)->codec_id != refused;
    };
    auto file = memory_file::make(f.data());
    service_ptr<input_decoder> input;
    abort_callback_none abort;
    create_input<flv_input_decoder>(input, file.get(), "m.flv", open_reason_decode, abort);
    h.decoder().outputs.assign(10, scripted_output{100, 44100});
    input->start_playback(0, 0, abort);
    memory_sample_block block;
    ASSERT_TRUE(input->decode_next(block, abort)) << c.what;
    ASSERT_TRUE(input->decode_next(block, abort)) << c.what;
    try {
      input->decode_next(block, abort);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const exception_io& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
    // Back in the first part, playback goes on.
    input->seek_to_time(0, abort);
    EXPECT_TRUE(input->decode_next(block, abort)) << c.what;
  }
}

codec_setup pcm_at(std::uint32_t rate) {
  codec_setup s;
  s.played = true;
  s.codec_rate = s.header_rate = rate;
  s.codec_channels = 1;
  return s;
}

// AAC's, which the frames after a sequence header take from it.
codec_setup aac_at(std::uint32_t rate) {
  codec_setup s = pcm_at(rate);
  s.family = codec_family::aac;
  return s;
}

TEST(setup_history, keeps_the_changes_in_file_order_within_its_capacity) {
  setup_history h;
  h.start(pcm_at(1000), 0);
  const std::uint32_t start = h.serial();
  // The same setup again is no change.
  h.meet(50, pcm_at(1000));
  EXPECT_EQ(h.serial(), start);
  EXPECT_EQ(h.size(), 1u);
  // Met out of order, after a seek: kept in file order.
  h.meet(300, pcm_at(3000));
  h.resume_at(0);
  h.meet(200, pcm_at(2000));
  EXPECT_EQ(h.size(), 3u);
  for (const auto& [at, rate] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
           {0, 1000}, {199, 1000}, {200, 2000}, {299, 2000}, {300, 3000}, {1 << 30, 3000}}) {
    h.resume_at(at);
    EXPECT_EQ(h.in_force().codec_rate, rate) << at;
  }
  // A resume into the same setup is no change either.
  h.resume_at(250);
  const std::uint32_t serial = h.serial();
  h.resume_at(260);
  EXPECT_EQ(h.serial(), serial);
  // Beyond its capacity, reading on lets the earliest after the opening's go: the setups just
  // before where reading is are kept, as a seek's walk to its landing needs them.
  constexpr std::uint32_t met = 2 * setup_history::capacity;
  h.resume_at(400);
  for (std::uint32_t k = 0; k < met; ++k)
    h.meet(400 + k, pcm_at(4000 + k));
  EXPECT_EQ(h.size(), setup_history::capacity);
  for (std::uint32_t k = met - setup_history::capacity + 1; k < met; ++k) {
    h.resume_at(400 + k);
    EXPECT_EQ(h.in_force().codec_rate, 4000 + k) << k;
  }
  h.resume_at(400 + met - setup_history::capacity);
  EXPECT_EQ(h.in_force().codec_rate, 1000u);
  h.resume_at(200);
  EXPECT_EQ(h.in_force().codec_rate, 1000u);
  // Met near the start after a seek back: the latest, farther away, gives way.
  h.resume_at(0);
  h.meet(100, pcm_at(1500));
  EXPECT_EQ(h.size(), setup_history::capacity);
  h.resume_at(150);
  EXPECT_EQ(h.in_force().codec_rate, 1500u);
  h.resume_at(1 << 30);
  EXPECT_EQ(h.in_force().codec_rate, 4000 + met - 2);
  EXPECT_EQ(h.last_like(1 << 30, pcm_at(1))->codec_rate, 4000 + met - 2);
}

TEST(setup_history, a_tag_takes_its_kind_from_the_setups_before_it_not_from_its_own_copy) {
  // A frame that takes the last AAC setup before it (raw frames after a stretch of PCM) was met
  // before the sequence header ahead of it was read: it kept the older header's copy. Once that
  // header is kept, reading the frame again takes the header's.
  setup_history h;
  h.start(aac_at(1000), 0);
  h.meet(100, pcm_at(8000));
  h.meet(300, aac_at(1000));  // the frame at 300, as a copy of the opening's
  h.resume_at(150);
  h.meet(200, aac_at(2000));  // the header between, read later
  for (const std::uint64_t at : {std::uint64_t{300}, std::uint64_t{301}})
    EXPECT_EQ(h.last_like(at, aac_at(1))->codec_rate, at == 300 ? 2000u : 1000u) << at;
  EXPECT_EQ(h.last_like(200, aac_at(1))->codec_rate, 1000u);
  EXPECT_EQ(h.last_like(0, aac_at(1)), nullptr);
}

TEST(setup_history, forgets_the_setup_of_a_tag_that_is_never_read) {
  setup_history h;
  h.start(pcm_at(1000), 0);
  h.meet(200, pcm_at(2000));
  h.meet(300, pcm_at(3000));
  // Nothing kept there, or the opening's: nothing changes.
  h.forget(250);
  h.forget(0);
  EXPECT_EQ(h.size(), 3u);
  EXPECT_EQ(h.in_force().codec_rate, 3000u);
  // The one before takes force, and reading on there finds the one after still kept.
  const std::uint32_t serial = h.serial();
  h.forget(300);
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(h.in_force().codec_rate, 2000u);
  EXPECT_NE(h.serial(), serial);
  h.meet(400, pcm_at(4000));
  h.forget(200);
  for (const auto& [at, rate] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
           {0, 1000}, {200, 1000}, {399, 1000}, {400, 4000}}) {
    h.resume_at(at);
    EXPECT_EQ(h.in_force().codec_rate, rate) << at;
  }
}

// Reading on from the known part, across damage the reader searched over too, knows on; what
// reading from elsewhere kept where it met it is let go as that reading comes to it.
TEST(setup_history, reading_on_from_the_known_part_places_what_was_placed_where_met) {
  setup_history h;
  h.start(aac_at(1000), 13);
  h.pass(13, 13, 100);
  h.resume_at(500);
  h.meet(500, aac_at(3000));
  h.meet(700, aac_at(4000));
  EXPECT_EQ(h.size(), 3u);
  h.resume_at(13);
  h.pass(100, 300, 400);  // damage from 100 to 300
  EXPECT_EQ(h.known_to(), 400u);
  h.pass(400, 400, 500);
  h.meet(400, aac_at(3000));
  EXPECT_EQ(h.size(), 4u);
  // The tag at 500 brings no change now: the one kept there is gone.
  h.pass(500, 500, 600);
  h.meet(500, aac_at(3000));
  EXPECT_EQ(h.size(), 3u);
  EXPECT_EQ(h.known_to(), 600u);
  for (const auto& [at, rate] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
           {399, 1000}, {400, 3000}, {650, 3000}, {700, 4000}}) {
    h.resume_at(at);
    EXPECT_EQ(h.in_force().codec_rate, rate) << at;
  }
  // From a place not read, nothing is let go.
  h.pass(650, 700, 800);
  EXPECT_EQ(h.size(), 3u);
  EXPECT_EQ(h.known_to(), 600u);
}

TEST(setup_history, knows_where_setups_took_force_only_as_far_as_it_was_read_from_the_start) {
  setup_history h;
  h.start(aac_at(1000), 13);
  EXPECT_EQ(h.known_to(), 13u);
  // Read on from the first tag: a change met there took force there.
  h.pass(13, 13, 100);
  h.pass(100, 100, 200);
  h.meet(100, aac_at(2000));
  EXPECT_EQ(h.known_to(), 200u);
  EXPECT_EQ(h.placed_where_met(), 0u);
  // Read elsewhere (a walk from a later place): the tags before it were not read, so a change
  // it meets may have taken force at any of them, and what it reads is not known.
  h.resume_at(500);
  h.pass(500, 500, 600);
  h.meet(500, aac_at(3000));
  h.meet(550, aac_at(4000));
  EXPECT_EQ(h.known_to(), 200u);
  EXPECT_EQ(h.placed_where_met(), 2u);
  EXPECT_EQ(h.size(), 4u);
  // Forgotten, reading from the known part learns them where they took force.
  h.forget_beyond_known();
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(h.in_force().codec_rate, 2000u);
  h.resume_at(100);
  for (std::uint64_t at = 200; at < 600; at += 100)
    h.pass(at, at, at + 100);
  h.meet(300, aac_at(3000));
  EXPECT_EQ(h.known_to(), 600u);
  EXPECT_EQ(h.placed_where_met(), 2u);
  h.resume_at(550);
  EXPECT_EQ(h.in_force().codec_rate, 3000u);
  // Other legacy tags say their whole setup: theirs took force where they were met.
  h.resume_at(700);
  h.meet(700, pcm_at(8000));
  EXPECT_EQ(h.placed_where_met(), 2u);
  // A tag reached from a place not read, however near, is not known either.
  h.pass(610, 610, 700);
  EXPECT_EQ(h.known_to(), 600u);
  // What the capacity lets go is no longer known: its tags now read as the setup's before.
  h.resume_at(600);
  for (std::uint32_t k = 0; k < setup_history::capacity; ++k)
    h.meet(400 + k, aac_at(5000 + k));
  EXPECT_LT(h.known_to(), 600u);
  h.forget_beyond_known();
  h.resume_at(1 << 20);
  EXPECT_LT(h.kept_at(h.size() - 1), h.known_to());
  // A tag read after reading elsewhere meets its setup against the one kept before it, not the
  // one reading elsewhere left in force.
  h.start(aac_at(1000), 13);
  h.meet(100, aac_at(2000));
  h.meet(300, aac_at(3000));
  h.resume_at(1 << 20);
  h.read_next_at(200);
  EXPECT_EQ(h.in_force().codec_rate, 2000u);
  h.read_next_at(300);
  EXPECT_EQ(h.in_force().codec_rate, 2000u);
  h.read_next_at(301);
  EXPECT_EQ(h.in_force().codec_rate, 3000u);
  h.read_next_at(100);
  EXPECT_EQ(h.in_force().codec_rate, 1000u);
  // Started anew, it knows nothing but the opening.
  h.start(aac_at(1000), 13);
  EXPECT_EQ(h.known_to(), 13u);
  EXPECT_EQ(h.size(), 1u);
}

// The samples the whole decode drops as pre-skip up to each stretch: the stream's own, then that
// of every later played setup unlike the one before it (a decoder made anew), none for one that
// is not played.
TEST(setup_history, counts_the_pre_skips_dropped_up_to_the_stretch_in_force) {
  // Enhanced FLV Opus setups, told apart by their OpusHeads.
  const auto with_skip = [](std::uint8_t channels, std::uint16_t pre_skip, bool played = true) {
    codec_setup s = pcm_at(48000);
    s.fourcc = 0x4F707573;  // "Opus"
    const bytes head = opus_head(channels, pre_skip);
    s.config.assign(head.data(), head.size());
    s.codec_channels = channels;
    s.pre_skip = pre_skip;
    s.played = played;
    return s;
  };
  setup_history h;
  h.start(with_skip(2, 312), 13);
  h.meet(100, with_skip(2, 120));
  h.meet(200, pcm_at(44100));
  h.meet(300, with_skip(1, 150));
  h.meet(400, with_skip(1, 3840, false));
  h.meet(500, with_skip(2, 312));
  const struct {
    std::uint64_t at;
    std::uint32_t samples;
  } cases[] = {{13, 312}, {99, 312}, {100, 432}, {250, 432}, {300, 582}, {450, 582}, {500, 894}};
  for (const auto& c : cases) {
    h.resume_at(c.at);
    EXPECT_EQ(pre_skip_through(h), c.samples) << "at " << c.at;
  }
}

}  // namespace
}  // namespace ostrandel::testing
