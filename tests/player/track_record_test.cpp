// The player's track information record.
#include <gtest/gtest.h>

#include "player/track_record.h"

namespace ostrandel {
namespace {

using values = std::vector<std::string>;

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
  const char name[] = {'k', 'e', 'y', 'X'};
  const char value[] = {'a', '\0', 'b', 'Y'};
  r.add_meta_value(name, 3, value, 3);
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

TEST(track_record, length_starts_at_zero_and_keeps_what_is_set) {
  track_record r;
  EXPECT_EQ(r.track_length(), 0.0);
  r.set_track_length(12.75);
  EXPECT_EQ(r.track_length(), 12.75);
}

}  // namespace
}  // namespace ostrandel
