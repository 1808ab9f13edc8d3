// Which setup records the player's decoder entries take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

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
  // This text does end, after its hundredth character. The reader is expected to refuse a text
  // this long and not to search on for its end.
  const std::string long_text(100, 'x');
  const decoder_setup unterminated = setup_record(long_text.c_str(), 44100, 2);
  const guid other_owner{1, 2, 3, {4}};

  EXPECT_EQ(component_codec(flv_decoder_owner, &ok, sizeof ok), "ostrandel:pcm");
  EXPECT_FALSE(component_codec(other_owner, &ok, sizeof ok));
  // The size has to match exactly: one byte too few and four bytes too many are both refused, even
  // though the record behind the pointer is whole.
  EXPECT_FALSE(component_codec(flv_decoder_owner, &ok, sizeof ok - 1));
  EXPECT_FALSE(component_codec(flv_decoder_owner, &ok, sizeof ok + 4));
  // A null record is refused although its announced size is right, so the pointer has to be
  // checked apart from the size.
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
      {"ostrandel:adpcm", 3},
      {"ostrandel:nellymoser", 4},
      {"ostrandel:alaw", 5},
      {"ostrandel:mulaw", 6},
      {"ostrandel:speex", 7},
      {"A_OPUS", 8},
      {"A_FLAC", 9},
      {"A_AC3", 10},
      {"A_EAC3", 11},
      {"A_AAC", 12},
      {"A_MPEG/L3", 13},
      {"ostrandel:aac-he", -1},
      {"ostrandel:g711", -1},
      {"A_OPUS ", -1},
      {"A_MPEG/L2", -1},
      {"a_flac", -1},
      {"pcm", -1},
      {"ostrandel:PCM", -1},
      {"", -1},
  };
  if (entries.size() < 3) GTEST_SKIP() << "built without libavcodec";
  // This has to come before the count below. With the extra decoders switched off the list is
  // shorter than fourteen, and the assertion would fail for a reason that is no error.
  if (extra_decoders_switched_off()) GTEST_SKIP() << "OSTRANDEL_NO_EXTRA_DECODERS is set";
  ASSERT_EQ(entries.size(), 14u);
  for (const auto& c : cases) {
    const decoder_setup s = setup_record(c.codec, 44100, 2);
    // Every entry is asked, not just the first that accepts, so a codec claimed by two entries
    // fails here. A row with -1 needs a refusal from all fourteen.
    for (std::size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(entries[i]->accepts_setup(flv_decoder_owner, 0, &s, sizeof s),
                static_cast<int>(i) == c.entry)
          << c.codec << " by entry " << i;
  }
}

TEST(decoder_entry, a_record_of_another_owner_or_size_is_refused_by_every_entry) {
  auto entries = playback_decoder_entries();
  entries.push_back(make_tracing_decoder_entry(std::make_shared<payload_trace>()));
  // A record the PCM entry would accept under the right owner and size, so for that entry a
  // refusal below can come only from the owner or the size.
  const decoder_setup s = setup_record("ostrandel:pcm", 44100, 2);
  abort_callback_none abort;
  for (auto& e : entries) {
    EXPECT_FALSE(e->accepts_setup(guid{}, 0, &s, sizeof s));
    EXPECT_FALSE(e->accepts_setup(flv_decoder_owner, 0, &s, 20));
    service_ptr<packet_decoder> d;
    // A foreign owner must leave d empty without raising anything; an exception here would fail
    // the test as well.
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
  // The rows sit on both sides of the channel limits: 1 and 8 pass, 0 and 9 do not. For the rate
  // only zero is refused, and 5512 Hz is still accepted.
  for (const auto& c : cases) {
    const decoder_setup s = setup_record("ostrandel:pcm", c.rate, c.channels);
    EXPECT_EQ(entry->accepts_setup(flv_decoder_owner, 0, &s, sizeof s), c.accepted)
        << c.rate << " Hz " << c.channels << " ch";
  }
}

// Restores the variable as it was when the test began.
class switch_variable {
 public:
  // saved_ stays empty when the variable is not set, which keeps that state apart from a variable
  // set to the empty text.
  switch_variable() {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  // As a destructor this also runs when a failed assertion or an exception leaves the test early,
  // so later tests in the process see the original environment.
  ~switch_variable() {
    if (saved_)
      ::setenv(name, saved_->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Null removes the variable, while "" sets it to an empty text. The cases below need both.
  void set(const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }

 private:
  static constexpr const char* name = "OSTRANDEL_NO_EXTRA_DECODERS";
  std::optional<std::string> saved_;
};

// Switched off, the player has the PCM, MP3 and AAC entries alone: every other identifier
// finds no entry, as with a player that lacks those decoders.
TEST(decoder_entry, the_extra_decoders_can_be_switched_off) {
  const char* const extra[] = {"ostrandel:adpcm", "ostrandel:nellymoser",
                               "ostrandel:alaw",  "ostrandel:mulaw",
                               "ostrandel:speex", "A_OPUS",
                               "A_FLAC",          "A_AC3",
                               "A_EAC3",          "A_AAC",
                               "A_MPEG/L3"};
  const char* const classic[] = {"ostrandel:pcm", "ostrandel:mp3", "ostrandel:aac-lc"};
  // Counts the entries that accept the codec. The list is asked for anew on each call, so it
  // follows the value the variable has at that moment, and a codec taken twice shows as 2.
  const auto takers = [](const char* codec) {
    const decoder_setup s = setup_record(codec, 44100, 2);
    int n = 0;
    for (auto& e : playback_decoder_entries())
      n += e->accepts_setup(flv_decoder_owner, 0, &s, sizeof s) ? 1 : 0;
    return n;
  };
  // The limit of three holds with the switch on or off, since PCM, MP3 and AAC remain in both
  // states. It can therefore be tested before the variable is touched.
  if (playback_decoder_entries().size() < 3) GTEST_SKIP() << "built without libavcodec";
  // Declared outside the loop, so the original value comes back once, after the last case.
  switch_variable variable;
  const struct {
    const char* value;  // null: unset
    bool off;
  } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    variable.set(c.value);
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(extra_decoders_switched_off(), c.off) << shown;
    for (const char* codec : extra)
      EXPECT_EQ(takers(codec), c.off ? 0 : 1) << codec << " with " << shown;
    for (const char* codec : classic)
      EXPECT_EQ(takers(codec), 1) << codec << " with " << shown;
  }
}

}  // namespace
}  // namespace ostrandel
