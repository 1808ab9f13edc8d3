// Which setup records the player's decoder entries take.
#include <gtest/gtest.h>

#include <memory>

#include "player/decoder_entry.h"
#include "player/pcm_decoder.h"
#include "player/playback_decoders.h"
#include "player/tracing_decoder.h"
#include "tests/player/decoder_fixture.h"

namespace ostrandel {
namespace {

using testing::setup_record;

TEST(decoder_entry, only_the_components_own_records_are_read) {
  const decoder_setup ok = setup_record("ostrandel:pcm", 44100, 2);
  const decoder_setup no_text = setup_record(nullptr, 44100, 2);
  const std::string long_text(100, 'x');
  const decoder_setup unterminated = setup_record(long_text.c_str(), 44100, 2);
  const guid other_owner{1, 2, 3, {4}};

  EXPECT_EQ(component_codec(flv_decoder_owner, &ok, sizeof ok), "ostrandel:pcm");
  EXPECT_FALSE(component_codec(other_owner, &ok, sizeof ok));
  EXPECT_FALSE(component_codec(flv_decoder_owner, &ok, sizeof ok - 1));
  EXPECT_FALSE(component_codec(flv_decoder_owner, &ok, sizeof ok + 4));
  EXPECT_FALSE(component_codec(flv_decoder_owner, nullptr, sizeof ok));
  EXPECT_FALSE(component_codec(flv_decoder_owner, &no_text, sizeof no_text));
  EXPECT_FALSE(component_codec(flv_decoder_owner, &unterminated, sizeof unterminated));
}

// Each playback entry answers its own codec texts; in registration order the first that
// accepts is the one the component asks for a decoder.
TEST(decoder_entry, playback_entries_split_the_codecs_between_them) {
  const auto entries = playback_decoder_entries();
  const struct {
    const char* codec;
    int entry;  // index of the entry that accepts, -1 none
  } cases[] = {
      {"ostrandel:pcm", 0},
      {"ostrandel:mp3", 1},
      {"ostrandel:aac-main", 2},
      {"ostrandel:aac-lc", 2},
      {"ostrandel:aac-ssr", 2},
      {"ostrandel:aac-ltp", 2},
      {"ostrandel:aac-he", -1},
      {"ostrandel:speex", -1},
      {"pcm", -1},
      {"ostrandel:PCM", -1},
      {"", -1},
  };
  if (entries.size() < 3) GTEST_SKIP() << "built without libavcodec";
  for (const auto& c : cases) {
    const decoder_setup s = setup_record(c.codec, 44100, 2);
    for (std::size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(entries[i]->accepts_setup(flv_decoder_owner, 0, &s, sizeof s),
                static_cast<int>(i) == c.entry)
          << c.codec << " by entry " << i;
  }
}

TEST(decoder_entry, a_record_of_another_owner_or_size_is_refused_by_every_entry) {
  auto entries = playback_decoder_entries();
  entries.push_back(make_tracing_decoder_entry(std::make_shared<payload_trace>()));
  const decoder_setup s = setup_record("ostrandel:pcm", 44100, 2);
  abort_callback_none abort;
  for (auto& e : entries) {
    EXPECT_FALSE(e->accepts_setup(guid{}, 0, &s, sizeof s));
    EXPECT_FALSE(e->accepts_setup(flv_decoder_owner, 0, &s, 20));
    service_ptr<packet_decoder> d;
    e->instantiate(d, true, guid{}, 0, &s, sizeof s, abort);
    EXPECT_FALSE(d);
  }
}

TEST(decoder_entry, pcm_wants_a_rate_and_one_to_eight_channels) {
  auto entry = make_pcm_decoder_entry();
  const struct {
    std::uint32_t rate, channels;
    bool accepted;
  } cases[] = {{44100, 1, true}, {5512, 2, true},   {8000, 8, true},
               {0, 2, false},    {44100, 0, false}, {44100, 9, false}};
  for (const auto& c : cases) {
    const decoder_setup s = setup_record("ostrandel:pcm", c.rate, c.channels);
    EXPECT_EQ(entry->accepts_setup(flv_decoder_owner, 0, &s, sizeof s), c.accepted)
        << c.rate << " Hz " << c.channels << " ch";
  }
}

}  // namespace
}  // namespace ostrandel
