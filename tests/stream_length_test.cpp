#include "demux/stream_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "tests/support/flv_builder.h"
#include "tests/support/opening_fixture.h"

namespace ostrandel::testing {
namespace {

// MPEG 1 layer III at 44.1 kHz: 1152 samples, 26.12 ms a frame.
const bytes mp3_frame = {0x2F, 0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0};
constexpr double mp3_frame_ms = 1152 * 1000.0 / 44100;

// Ten MP3 tags 26 ms apart from `first_ms`, a video tag between each two.
flv_builder mp3_stream(std::uint32_t first_ms = 0) {
  flv_builder f;
  f.header();
  for (std::uint32_t i = 0; i < 10; ++i)
    f.audio(first_ms + 26 * i, mp3_frame).video(first_ms + 26 * i, 300);
  return f;
}

constexpr double mp3_stream_length = (9 * 26 + mp3_frame_ms) / 1000;

struct measured {
  double length;
  std::uint64_t bytes_read;
  int skips;
};

// Opens `file`, then measures the search alone: what it found and what it read.
measured length_of(memory_file& file) {
  host_with_decoder h;
  opened_input d;
  open_on(d, file);
  const std::uint64_t position = d.reader.position(), read_before = file.bytes_read;
  const int skips_before = file.skips;
  abort_callback_none abort;
  const double length = length_from_tags(d, abort);
  // The reading position is left as it was found.
  EXPECT_EQ(file.offset(), position);
  EXPECT_EQ(d.reader.position(), position);
  return {length, file.bytes_read - read_before, file.skips - skips_before};
}

double length_of(const bytes& b) {
  auto file = memory_file::make(b);
  return length_of(*file).length;
}

// A file up to a time map's walk is walked for its time line: its tag headers and the bytes the
// reader peeks of each audio tag, never a payload; then the tail, in a few small reads.
TEST(stream_length, a_small_file_costs_its_headers_and_a_few_small_reads) {
  struct {
    const char* what;
    flv_builder file;
    std::uint64_t tags, tail_bytes;
  } cases[] = {
      // The final PreviousTagSize, the video tag it names, the one before, the audio tag.
      {"trailing video tag", mp3_stream().trailer(), 20, 4 + 11 + 4 + 11 + 4},
      {"trailing script and video tags",
       mp3_stream().script(amf::script(amf::ecma({}))).video(300, 50).trailer(), 22,
       4 + 5 * 15 + 4},
  };
  for (auto& c : cases) {
    auto file = memory_file::make(c.file.data());
    const measured m = length_of(*file);
    EXPECT_NEAR(m.length, mp3_stream_length, 1e-9) << c.what;
    EXPECT_LE(m.bytes_read, c.tags * tag_header_size + 10 * duration_probe_bytes + c.tail_bytes)
        << c.what;
  }
}

TEST(stream_length, the_last_tags_own_duration) {
  const bytes pcm(1 + 400, 0x3F);  // 44.1 kHz, 16 bits, stereo: 100 samples
  const bytes nelly(1 + 64, 0x6A);
  // G.711 at 8 kHz, a byte a sample whatever the SoundSize bit says: 2048 bytes (256 ms) a tag,
  // the last one shorter, as GStreamer leaves a stream's last buffer.
  const bytes mulaw(1 + 2048, 0x82), mulaw_last(1 + 448, 0x82);
  const bytes alaw_stereo(1 + 800, 0x73), alaw_stereo_last(1 + 96, 0x73);
  struct {
    const char* what;
    flv_builder file;
    double length;
  } cases[] = {
      {"mp3: its frame", mp3_stream().trailer(), mp3_stream_length},
      {"aac: 1024 samples at the configuration's rate",
       flv_builder().header().aac(0, 0, {0x13, 0x90}).aac(0, 1, {1}).aac(46, 1, {2}).trailer(),
       (46 + 1024 * 1000.0 / 22050) / 1000},
      // A re-publish in another rate, with its own sequence header.
      {"aac: the configuration in force at the last frame",
       flv_builder()
           .header()
           .aac(0, 0, {0x12, 0x10})
           .aac(0, 1, {1})
           .aac(23, 1, {2})
           .aac(46, 0, {0x13, 0x90})
           .aac(46, 1, {3})
           .aac(92, 1, {4})
           .trailer(),
       (92 + 1024 * 1000.0 / 22050) / 1000},
      {"pcm: its bytes", flv_builder().header().audio(0, pcm).audio(10, pcm).trailer(),
       (10 + 100 * 1000.0 / 44100) / 1000},
      {"mu-law: its bytes, not the step from the tag before",
       flv_builder().header().audio(0, mulaw).audio(256, mulaw).audio(512, mulaw_last).trailer(),
       0.512 + 0.056},
      {"a-law in stereo: two bytes a sample",
       flv_builder()
           .header()
           .audio(0, alaw_stereo)
           .audio(50, alaw_stereo)
           .audio(100, alaw_stereo_last)
           .trailer(),
       0.100 + 0.006},
      {"nellymoser: the step from the tag before",
       flv_builder().header().audio(0, nelly).audio(64, nelly).audio(128, nelly).trailer(), 0.192},
      {"one tag of nellymoser: no step", flv_builder().header().audio(0, nelly).trailer(), 0},
      {"recording that starts late", mp3_stream(3600000).trailer(), mp3_stream_length},
      // From time zero, the first frame: a sequence header before it plays nothing.
      {"aac whose first frame comes after its sequence header",
       flv_builder().header().aac(0, 0, {0x13, 0x90}).aac(57, 1, {1}).aac(103, 1, {2}).trailer(),
       (46 + 1024 * 1000.0 / 22050) / 1000},
  };
  for (auto& c : cases)
    EXPECT_NEAR(length_of(c.file.data()), c.length, 1e-9) << c.what;
}

// Tails that do not check out: the search from the end finds the last complete audio tag, or
// nothing; never an exception or a read outside the file.
TEST(stream_length, tails_that_do_not_check_out) {
  const bytes good = mp3_stream().trailer().data();
  const std::uint64_t last_audio_end = good.size() - 4 - (11 + 300) - 4;
  bytes garbage(100000);
  std::mt19937 random(7);
  for (auto& b : garbage)
    b = static_cast<std::uint8_t>(random());
  bytes claims_16_mib = mp3_stream().data();
  const bytes huge = flv_builder().tag(8, 260, mp3_frame, 0xFFFFFF).data();
  claims_16_mib = claims_16_mib + bytes(huge.begin() + 4, huge.end());
  bytes wrong_trailer = good;
  wrong_trailer[wrong_trailer.size() - 1] ^= 0x40;

  const double without_last = (8 * 26 + mp3_frame_ms) / 1000;
  struct {
    const char* what;
    bytes file;
    double length;
  } cases[] = {
      {"no final PreviousTagSize", mp3_stream().data(), mp3_stream_length},
      {"final PreviousTagSize wrong", wrong_trailer, mp3_stream_length},
      {"final PreviousTagSize past the start", good + be32(0xFFFFFF), mp3_stream_length},
      {"cut in the last video tag", bytes(good.begin(), good.end() - 100), mp3_stream_length},
      {"cut in the last audio tag",
       bytes(good.begin(), good.begin() + static_cast<long>(last_audio_end) - 3), without_last},
      {"zero-filled tail", good + bytes(200000, 0), mp3_stream_length},
      {"garbage tail", good + garbage, mp3_stream_length},
      {"last tag claims 16 MiB", claims_16_mib, mp3_stream_length},
      // Beyond the tail search, probes find it.
      {"only zeros in the last 4 MiB", good + bytes(tail_search_bytes + 100, 0), mp3_stream_length},
  };
  for (auto& c : cases)
    EXPECT_NEAR(length_of(c.file), c.length, 1e-9) << c.what;
}

TEST(stream_length, files_that_lie_about_their_size_or_cannot_seek) {
  const bytes good = mp3_stream().trailer().data();
  struct {
    const char* what;
    bool seekable, size_known;
    std::optional<std::uint64_t> claimed;
    double length;
  } cases[] = {
      {"cannot seek", false, true, {}, 0},
      {"size unknown", true, false, {}, 0},
      {"claims more than it holds", true, true, good.size() + 5000, mp3_stream_length},
      {"claims less than it holds", true, true, good.size() - 400, (8 * 26 + mp3_frame_ms) / 1000},
      {"claims 2^45 bytes", true, true, std::uint64_t{1} << 45, mp3_stream_length},
  };
  for (const auto& c : cases) {
    host_with_decoder h;
    auto file = memory_file::make(good);
    opened_input d;
    open_on(d, *file);
    file->seekable = c.seekable;
    file->size_known = c.size_known;
    if (c.claimed) file->claimed_size = *c.claimed;
    const std::uint64_t read_before = file->bytes_read;
    abort_callback_none abort;
    EXPECT_NEAR(length_from_tags(d, abort), c.length, 1e-9) << c.what;
    if (!c.seekable || !c.size_known) {
      EXPECT_EQ(file->bytes_read, read_before) << c.what;
    }
  }
}

TEST(stream_length, a_tail_before_the_first_time_is_walked_to) {
  // Timestamps that wrap at 2^24 ms (the extended byte dropped) and a late start that restarts
  // at 0: the tail's time lies before the first, so the headers are walked for the stream time.
  flv_builder wrapped, restarted, continuous;
  wrapped.header();
  restarted.header();
  continuous.header();
  for (std::uint32_t i = 0; i < 10; ++i) {
    wrapped.audio(((1u << 24) - 130 + 26 * i) & 0xFFFFFF, mp3_frame).video(0, 300);
    continuous.audio(5000 + 26 * i, mp3_frame).video(0, 300);
  }
  for (std::uint32_t i = 0; i < 5; ++i)
    restarted.audio(5000 + 26 * i, mp3_frame);
  for (std::uint32_t i = 0; i < 5; ++i)
    restarted.audio(26 * i, mp3_frame);
  EXPECT_NEAR(length_of(wrapped.trailer().data()), mp3_stream_length, 1e-9);
  EXPECT_NEAR(length_of(restarted.trailer().data()), mp3_stream_length, 1e-9);
  EXPECT_NEAR(length_of(continuous.trailer().data()), mp3_stream_length, 1e-9);
}

TEST(stream_length, host_failures_pass_through_and_the_reader_stays_true) {
  for (int nth = 1; nth <= 4; ++nth) {
    host_with_decoder h;
    auto file = memory_file::make(mp3_stream().trailer().data());
    opened_input d;
    open_on(d, *file);
    file->throw_on_read = file->reads + nth;
    abort_callback_none abort;
    EXPECT_THROW(length_from_tags(d, abort), exception_io) << nth;
    EXPECT_EQ(file->offset(), d.reader.position()) << nth;
  }
}

}  // namespace
}  // namespace ostrandel::testing
