// The player's track information record.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "player/track_record.h"

namespace ostrandel {
namespace {

using values = std::vector<std::string>;

// Three spellings of one name share a field: "artist" comes first and names it, while "ARTIST" and
// "Artist" append to it. Explicit lengths and text_to_terminator are mixed on purpose, so both
// ways of passing a text must reach the same field.
TEST(track_record, metadata_values_append_in_order_under_the_first_spelling) {
  track_record r;
  r.add_meta_value("artist", text_to_terminator, "A", text_to_terminator);
  r.add_meta_value("title", 5, "T", 1);
  r.add_meta_value("ARTIST", 6, "B", 1);
  r.add_meta_value("Artist", text_to_terminator, "C", text_to_terminator);
  ASSERT_EQ(r.meta().size(), 2u);
  EXPECT_EQ(r.meta()[0].name, "artist");
  EXPECT_EQ(r.meta()[0].values, (values{"A", "B", "C"}));
  EXPECT_EQ(r.meta()[1].name, "title");
  ASSERT_NE(r.meta_values("TITLE"), nullptr);
  EXPECT_EQ(*r.meta_values("TITLE"), values{"T"});
  EXPECT_EQ(r.meta_values("album"), nullptr);
}

TEST(track_record, lengths_bound_texts_that_are_not_terminated) {
  track_record r;
  // Neither array has a terminator, and 'X' and 'Y' sit just past the given lengths, so reading
  // one character too many shows in the result. The zero byte inside the value must not end it
  // early.
  const char name[] = {'k', 'e', 'y', 'X'};
  const char value[] = {'a', '\0', 'b', 'Y'};
  r.add_meta_value(name, 3, value, 3);
  // A length of 0 is a real length: the value is stored as an empty text, not dropped and not read
  // up to its terminator.
  r.add_meta_value("empty", 5, "ignored", 0);
  ASSERT_EQ(r.meta().size(), 2u);
  EXPECT_EQ(r.meta()[0].name, "key");
  EXPECT_EQ(r.meta()[0].values, values{std::string("a\0b", 3)});
  EXPECT_EQ(r.meta()[1].values, values{""});
}

TEST(track_record, technical_fields_replace_in_place) {
  track_record r;
  EXPECT_EQ(r.tech_field("samplerate"), nullptr);
  r.set_tech_field("bitrate", "128");
  r.set_tech_field("samplerate", "44100");
  r.set_tech_field("BITRATE", "1411");
  ASSERT_EQ(r.tech().size(), 2u);
  EXPECT_EQ(r.tech()[0].name, "bitrate");
  EXPECT_EQ(r.tech()[0].value, "1411");
  EXPECT_STREQ(r.tech_field("SampleRate"), "44100");
}

// A script can hold a million distinct keys: each still gets a field of its own, found in any
// letter case, in the order of creation, and a second spelling still appends to the first.
TEST(track_record, many_distinct_names_each_keep_their_own_field) {
  constexpr int names = 200000;
  const auto name_of = [](int i) { return "Key" + std::to_string(i); };
  track_record r;
  for (int i = 0; i < names; ++i) {
    const std::string n = name_of(i), v = std::to_string(i);
    r.add_meta_value(n.c_str(), n.size(), v.c_str(), v.size());
    r.set_tech_field(n.c_str(), v.c_str());
  }
  // Counts down in steps of 7 from the last index (199999, 199992, ...), which is the set the
  // check below recomputes as (names - 1 - i) % 7 == 0. Touching the fields in reverse would
  // expose a record that reorders them on update.
  for (int i = names - 1; i >= 0; i -= 7) {
    std::string n = name_of(i);
    for (char& c : n)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r.add_meta_value(n.c_str(), n.size(), "again", 5);
    r.set_tech_field(n.c_str(), "replaced");
  }
  ASSERT_EQ(r.meta().size(), static_cast<std::size_t>(names));
  ASSERT_EQ(r.tech().size(), static_cast<std::size_t>(names));
  for (int i = 0; i < names; ++i) {
    const bool again = (names - 1 - i) % 7 == 0;
    const std::string n = name_of(i), v = std::to_string(i);
    ASSERT_EQ(r.meta()[i].name, n);
    ASSERT_EQ(r.meta()[i].values, (again ? values{v, "again"} : values{v})) << n;
    ASSERT_EQ(r.tech()[i].name, n);
    ASSERT_STREQ(r.tech_field(("kEY" + std::to_string(i)).c_str()), again ? "replaced" : v.c_str());
    // Compares addresses, not contents: the lookup must return the very vector held in meta(), at
    // the index of its creation.
    ASSERT_EQ(r.meta_values("key" + std::to_string(i)), &r.meta()[i].values);
  }
  EXPECT_EQ(r.meta_values(name_of(names)), nullptr);
  EXPECT_EQ(r.tech_field(name_of(names).c_str()), nullptr);
}

TEST(track_record, length_starts_at_zero_and_keeps_what_is_set) {
  track_record r;
  EXPECT_EQ(r.track_length(), 0.0);
  r.set_track_length(12.75);
  EXPECT_EQ(r.track_length(), 12.75);
}

}  // namespace
}  // namespace ostrandel
