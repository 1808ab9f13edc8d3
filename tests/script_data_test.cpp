/*
 * Feeds hand-built AMF scripts to the script parser and checks where values end and which writes
 * reach the track_info, in order. A script is copied into a kept_script, whose demuxer the parser
 * reads from; value_length drives the parser for a single value, metadata_of for a whole script.
 * The recorder turns writes into lines such as "meta k=12", "length 12.75" or "tech bitrate=64",
 * so most tests compare lists of strings. The later tests cover limits on size and nesting, cut or
 * malformed scripts, and exceptions thrown by the receiver.
 */
#include "demux/script_data.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "tests/support/flv_builder.h"
#include "tests/support/recording_track_info.h"

namespace ostrandel::testing {
namespace {

using calls = std::vector<std::string>;

// The script in a heap block of exactly its size, as opening keeps it: the sanitizer build then
// reports any read at or past the end.
struct kept_script {
  // The parser takes its input through the demuxer, and only script.data and script.end are filled
  // in here. The demuxer owns the block, so pointers into the script hold only while this object
  // lives.
  flv_demuxer d;

  explicit kept_script(const bytes& b) {
    // An empty script still gets a one-byte block, while end stays equal to the start, so the
    // parser has a valid position with nothing to read.
    d.script.data.reset(static_cast<std::uint8_t*>(heap::allocate(b.empty() ? 1 : b.size())));
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!b.empty()) std::memcpy(d.script.data.get(), b.data(), b.size());
    d.script.end = d.script.data.get() + b.size();
  }
  const std::uint8_t* begin() const { return d.script.data.get(); }

  // How many bytes the value at the start takes, or -1 when it fails.
  long value_length(bool keyed, std::int32_t level, track_info& info) const {
    // The parser returns the position just past the value, or null on failure. With keyed set, the
    // key in front counts too: key "abc" and a null marker take 2 + 3 + 1 = 6 bytes.
    const std::uint8_t* p = parse_script_value(d, begin(), keyed, level, info);
    return p ? static_cast<long>(p - begin()) : -1;
  }
};

// Drops the parser's return value and asks for no totals; tests that check either of them call
// parse_script_metadata themselves.
recording_track_info metadata_of(const bytes& script) {
  kept_script s(script);
  recording_track_info info;
  parse_script_metadata(s.d, info);
  return info;
}

// The usual script with these properties.
bytes on_meta_data(std::initializer_list<bytes> props) {
  // The ECMA array is the script's value at level 0, which puts these properties at level 1, where
  // writing happens.
  return amf::script(amf::ecma(props));
}

bytes repeat(const bytes& b, std::size_t times) {
  bytes out;
  // Reserving up front keeps the 400,000 bytes of the deep nesting test to one allocation.
  out.reserve(b.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Checks a value's length three ways: alone, with more bytes behind it, and cut at every shorter
// size. The expected lengths are sums of the parts: the object holding one number is 1 for the
// marker, 2 + 1 + 9 for key and number, and 3 for the end marker, 16 in all. An object ends only
// at two zero bytes followed by 9; with another marker after them they are an empty key.
TEST(script_data, each_marker_takes_its_payload_or_fails) {
  const struct {
    const char* what;
    bool keyed;
    bytes value;
    long length;  // -1: fails
  } cases[] = {
      {"number", false, amf::number(1), 9},
      {"boolean", false, amf::boolean(0), 2},
      {"empty string", false, amf::string(""), 3},
      {"string", false, amf::string("abc"), 6},
      {"string longer than the data", false, bytes{2, 0xFF, 0xFF, 'a'}, -1},
      {"empty object", false, bytes{3, 0, 0, 9}, 4},
      {"object", false, amf::object({amf::prop("a", amf::number(1))}), 1 + 12 + 3},
      {"object: two zero bytes then a marker are an empty key", false, bytes{3, 0, 0, 5, 0, 0, 9},
       7},
      {"object without end marker", false, bytes{3} + amf::prop("a", bytes{5}), -1},
      {"movieclip", false, bytes{4, 0, 0, 9}, -1},
      {"null", false, bytes{5}, 1},
      {"undefined", false, bytes{6}, 1},
      {"reference", false, bytes{7, 0, 1}, 3},
      {"ECMA array, count ignored", false, bytes{8} + be32(5) + amf::end(), 8},
      {"ECMA array", false, amf::ecma({amf::prop("a", bytes{5}), amf::prop("b", bytes{6})}),
       5 + 4 + 4 + 3},
      {"object end", false, bytes{9}, -1},
      {"empty strict array", false, bytes{10} + be32(0), 5},
      {"strict array", false, amf::strict({amf::number(1), amf::strict({}), bytes{5}}),
       5 + 9 + 5 + 1},
      {"strict array counting more than there is", false,
       bytes{10} + be32(0xFFFFFFFF) + bytes{5, 5}, -1},
      {"strict array elements have no keys", false, bytes{10} + be32(1) + amf::key("a") + bytes{5},
       -1},
      {"date", false, bytes{11} + bytes(10, 0x40), 11},
      {"empty long string", false, amf::long_string(""), 5},
      {"long string", false, amf::long_string("abcd"), 9},
      {"long string longer than the data", false, bytes{12} + be32(0xFFFFFFFF) + bytes{'a'}, -1},
      {"long string of 2^31", false, bytes{12} + be32(0x80000000) + bytes{'a'}, -1},
      {"unsupported", false, bytes{13}, 1},
      {"recordset", false, bytes{14}, -1},
      {"XML document", false, bytes{15} + be32(0), -1},
      {"typed object", false, bytes{16} + amf::key("t") + amf::end(), -1},
      {"AMF3 switch", false, bytes{17, 1}, -1},
      {"marker 255", false, bytes{255}, -1},
      {"nothing", false, bytes{}, -1},
      {"keyed: nothing", true, bytes{}, -1},
      {"keyed: one byte", true, bytes{0}, -1},
      {"keyed: empty key, no marker", true, bytes{0, 0}, -1},
      {"keyed: empty key", true, bytes{0, 0, 5}, 3},
      {"keyed: key reaching the end", true, amf::key("abc"), -1},
      {"keyed: key longer than the data", true, bytes{0xFF, 0xFF, 'a', 5}, -1},
      {"keyed", true, amf::prop("abc", bytes{5}), 6},
      {"keyed number", true, amf::prop("abc", amf::number(1)), 5 + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Shared by the checks of one row, so the final expectation covers the longer and the cut
    // forms as well.
    recording_track_info info;
    // Level 2: read, never written.
    EXPECT_EQ(kept_script(c.value).value_length(c.keyed, 2, info), c.length);
    // The checks below hold only for well-formed values. A failing one can become valid when bytes
    // follow: the bare key "abc" turns into a complete property once a 5 stands behind it.
    if (c.length < 0) continue;
    // What follows the value does not change where it ends.
    EXPECT_EQ(kept_script(c.value + bytes{5, 0, 0, 9}).value_length(c.keyed, 2, info), c.length);
    // A well-formed value cut anywhere fails.
    for (std::size_t cut = 0; cut < c.value.size(); ++cut)
      EXPECT_EQ(kept_script(bytes(c.value.begin(), c.value.begin() + static_cast<long>(cut)))
                    .value_length(c.keyed, 2, info),
                -1)
          << "cut at " << cut;
    EXPECT_TRUE(info.calls.empty());
  }
}

// Numbers that fit a signed 64-bit integer are written as that integer, cut toward zero; the
// others, NaN and the infinities included, are written as floating-point text, since converting
// them to an integer would be undefined. The edge rows sit on both sides of the limit: doubles
// just below 2^63 are 1024 apart, so the largest that fits is 2^63 - 1024.
TEST(script_data, keyed_numbers_booleans_and_strings_at_level_one_are_written) {
  const struct {
    const char* what;
    bytes value;
    calls written;
  } cases[] = {
      {"number truncated", amf::number(12.75), {"meta k=12"}},
      {"negative number truncated toward zero", amf::number(-3.9), {"meta k=-3"}},
      {"zero", amf::number(-0.0), {"meta k=0"}},
      {"largest double below 2^63",
       amf::number(9223372036854774784.0),
       {"meta k=9223372036854774784"}},
      {"-2^63, the lowest in range",
       amf::number(-9223372036854775808.0),
       {"meta k=-9223372036854775808"}},
      // Past the range, the shortest text that reads back as the same double.
      {"2^63", amf::number(9223372036854775808.0), {"meta k=9223372036854775808"}},
      {"1e300", amf::number(1e300), {"meta k=1e+300"}},
      {"below -2^63", amf::number(-1.5e19), {"meta k=-1.5e+19"}},
      {"NaN", amf::number(std::nan("")), {"meta k=nan"}},
      {"NaN with its sign bit", amf::number(-std::nan("")), {"meta k=nan"}},
      {"infinity", amf::number(std::numeric_limits<double>::infinity()), {"meta k=inf"}},
      {"-infinity", amf::number(-std::numeric_limits<double>::infinity()), {"meta k=-inf"}},
      {"false", amf::boolean(0), {"meta k=false"}},
      {"true", amf::boolean(1), {"meta k=true"}},
      {"byte 2 is true", amf::boolean(2), {"meta k=true"}},
      {"string", amf::string("Lavf"), {"meta k=Lavf"}},
      {"empty string", amf::string(""), {"meta k="}},
      {"string with a zero byte inside",
       amf::string(std::string("a\0b", 3)),
       {std::string("meta k=a\0b", 10)}},
      {"long string", amf::long_string("Lavf"), {}},
      {"null", bytes{5}, {}},
      {"undefined", bytes{6}, {}},
      {"reference", bytes{7, 0, 0}, {}},
      {"date", bytes{11} + bytes(10, 0), {}},
      {"unsupported", bytes{13}, {}},
      {"object", amf::object({amf::prop("n", amf::number(1))}), {}},
      {"ECMA array", amf::ecma({amf::prop("n", amf::number(1))}), {}},
      {"strict array", amf::strict({amf::number(1), amf::boolean(1), amf::string("s")}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Also checks that the parse goes on past the value.
    const auto info =
        metadata_of(on_meta_data({amf::prop("k", c.value), amf::prop("z", bytes{1, 0})}));
    // The property z comes after the tested one, so it is written only if the parser stepped over
    // k by the right number of bytes. This is what tests the types that write nothing themselves.
    calls expected = c.written;
    expected.push_back("meta z=false");
    EXPECT_EQ(info.calls, expected);
    // The key k does not name a length, so even a large number under it must leave the length at
    // zero.
    EXPECT_EQ(info.length, 0);
  }
}

// Records the pointers and lengths exactly as they are passed.
class raw_track_info final : public track_info {
 public:
  // The pointers are kept for comparing addresses and must not be read after the call, since the
  // parser may pass text from a temporary buffer. That is why terminated text is also copied.
  struct meta_call {
    const char* name;
    std::size_t name_length;
    const char* value;
    std::size_t value_length;
    std::string
        terminated;  // the text, when it is passed as terminated: it may not outlive the call
  };
  std::vector<meta_call> meta;

  double track_length() const noexcept override { return 0; }
  void set_track_length(double) override {}
  void add_meta_value(const char* name, std::size_t name_length, const char* value,
                      std::size_t value_length) override {
    // Text passed with a length has no terminator behind it in the script, so copying it as a C
    // string would run on into the next property. Only text marked text_to_terminator is copied.
    meta.push_back(
        {name, name_length, value, value_length, value_length == text_to_terminator ? value : ""});
  }
  void set_meta_value(const char*, std::size_t, const char*, std::size_t) override {}
  void set_tech_field(const char*, const char*) override {}
  const char* tech_field(const char*) const noexcept override { return nullptr; }
};

// Works out by hand where each key and string lies in the script and expects those very addresses,
// so a parser that copies text before passing it on fails here even if the text is right.
TEST(script_data, strings_and_keys_are_passed_in_place_numbers_as_terminated_text) {
  // Built apart from the properties so that its size gives the offset of the first one: 13 bytes
  // for the name string and 5 for the array marker and count, 18 in all.
  const bytes head = amf::string("onMetaData") + bytes{8} + be32(3);
  const bytes script = head + amf::prop("title", amf::string("abc")) +
                       amf::prop("n", amf::number(5)) + amf::prop("b", amf::boolean(1)) +
                       amf::end();
  kept_script s(script);
  raw_track_info info;
  parse_script_metadata(s.d, info);
  // The checks below index into the list, so the test has to stop here if a call is absent.
  ASSERT_EQ(info.meta.size(), 3u);

  const auto* base = reinterpret_cast<const char*>(s.begin());
  // Skips the two length bytes of the key, so the text "title" starts at 18 + 2 = 20.
  const std::size_t title_at = head.size() + 2;
  EXPECT_EQ(info.meta[0].name, base + title_at);
  EXPECT_EQ(info.meta[0].name_length, 5u);
  // Past the five letters of the key, the string marker and the string's two length bytes: 20 + 8
  // = 28.
  EXPECT_EQ(info.meta[0].value, base + title_at + 5 + 1 + 2);
  EXPECT_EQ(info.meta[0].value_length, 3u);

  // From the start of "title": 5 for the key, 6 for the string value with its marker and length,
  // and 2 for the next key's length, which gives 33.
  EXPECT_EQ(info.meta[1].name, base + title_at + 5 + 6 + 2);
  EXPECT_EQ(info.meta[1].name_length, 1u);
  // A number has no text in the script to point at, so it comes as terminated text and its value
  // pointer is not compared.
  EXPECT_EQ(info.meta[1].value_length, text_to_terminator);
  EXPECT_EQ(info.meta[1].terminated, "5");
  EXPECT_EQ(info.meta[2].name_length, 1u);
  EXPECT_EQ(info.meta[2].value_length, text_to_terminator);
  EXPECT_EQ(info.meta[2].terminated, "true");
}

// The value after the event name is at level 0 and a container's members are one level deeper than
// the container. A strict array's elements have no keys, so they write nothing even at level 1,
// and an ECMA array among them has its members at level 2. The rows with y or a second script show
// that skipped values are still stepped over and that reading stops after the first pair.
TEST(script_data, only_keyed_values_at_level_one_are_written) {
  const bytes one = amf::prop("x", amf::number(1));
  const struct {
    const char* what;
    bytes script;
    calls written;
  } scripts[] = {
      {"ECMA array", on_meta_data({one}), {"meta x=1"}},
      {"object", amf::script(amf::object({one})), {"meta x=1"}},
      {"any event name", amf::script(amf::ecma({one}), "onCuePoint"), {"meta x=1"}},
      {"empty event name", amf::script(amf::ecma({one}), ""), {"meta x=1"}},
      {"a number at level 0", amf::script(amf::number(7)), {}},
      {"a strict array", amf::script(amf::strict({amf::number(1), amf::ecma({one})})), {}},
      {"nested containers are level 2 and deeper, and the parse goes on after them",
       on_meta_data(
           {amf::prop("a", amf::object({one, amf::prop("s", amf::strict({amf::number(2)}))})),
            amf::prop("b", amf::ecma({one})), amf::prop("y", amf::number(3))}),
       {"meta y=3"}},
      {"only the first name/value pair",
       on_meta_data({one}) + amf::script(amf::ecma({one})),
       {"meta x=1"}},
      {"not starting with a string", bytes{8} + be32(1) + one + amf::end(), {}},
      {"a long string name", bytes{12} + be32(1) + bytes{'a'} + amf::ecma({one}), {}},
      {"empty", bytes{}, {}},
  };
  for (const auto& s : scripts)
    EXPECT_EQ(metadata_of(s.script).calls, s.written) << s.what;

  recording_track_info info;
  // A demuxer that was given no script at all, unlike the empty row above, where a block exists.
  flv_demuxer none;
  parse_script_metadata(none, info);
  EXPECT_TRUE(info.calls.empty());
}

// Calls the value parser directly, so the level is whatever the row says. An array at level 0 has
// its members at level 1 and writes x; at -1 they are at level 0 and write nothing. INT32_MAX has
// no next level, so those rows check that going deeper does not wrap round to a level that writes.
TEST(script_data, level_is_the_callers_and_only_level_one_writes) {
  const bytes prop = amf::prop("x", amf::number(1));
  const bytes array = amf::ecma({prop});
  const struct {
    bytes value;
    bool keyed;
    std::int32_t level;
    calls written;
  } cases[] = {
      {prop, true, 1, {"meta x=1"}},
      {prop, true, 0, {}},
      {prop, true, 2, {}},
      {prop, true, -1, {}},
      {amf::number(1), false, 1, {}},  // no key, nothing to name the field
      {array, false, 0, {"meta x=1"}},
      {array, false, 1, {}},
      {array, false, -1, {}},
      {array, false, INT32_MAX, {}},
      {amf::strict({array}), false, INT32_MAX, {}},
  };
  for (const auto& c : cases) {
    recording_track_info info;
    kept_script s(c.value);
    // The level decides only what is written; the value takes up its full size at each of these
    // levels.
    EXPECT_EQ(s.value_length(c.keyed, c.level, info), static_cast<long>(c.value.size()));
    EXPECT_EQ(info.calls, c.written) << "level " << c.level << (c.keyed ? " keyed" : "");
  }
}

// A length key raises the length only when its number is above the present length and within the
// range an FLV timestamp can express; otherwise it is still written as an ordinary field. The
// length call comes before the field's own, so duration 10 followed by lasttimestamp 12.5 gives
// two length calls, and the reverse order gives one. The bitrate has no such range check: a NaN is
// passed on as text.
TEST(script_data, length_keys_raise_the_length_and_audiodatarate_sets_bitrate) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    double length_before;
    bytes script;
    double length_after;
    calls written;
  } cases[] = {
      {"duration",
       0,
       on_meta_data({amf::prop("duration", amf::number(12.75))}),
       12.75,
       {"length 12.75", "meta duration=12"}},
      {"negative duration",
       0,
       on_meta_data({amf::prop("duration", amf::number(-3.9))}),
       0,
       {"meta duration=-3"}},
      {"shorter than the record's length",
       30,
       on_meta_data({amf::prop("duration", amf::number(12))}),
       30,
       {"meta duration=12"}},
      {"duration then lasttimestamp",
       0,
       on_meta_data(
           {amf::prop("duration", amf::number(10)), amf::prop("lasttimestamp", amf::number(12.5))}),
       12.5,
       {"length 10", "meta duration=10", "length 12.5", "meta lasttimestamp=12"}},
      {"lasttimestamp then duration",
       0,
       on_meta_data(
           {amf::prop("lasttimestamp", amf::number(12.5)), amf::prop("duration", amf::number(10))}),
       12.5,
       {"length 12.5", "meta lasttimestamp=12", "meta duration=10"}},
      {"lastkeyframetimestamp",
       1,
       on_meta_data({amf::prop("lastkeyframetimestamp", amf::number(20.5))}),
       20.5,
       {"length 20.5", "meta lastkeyframetimestamp=20"}},
      {"the case of a key matters",
       0,
       on_meta_data(
           {amf::prop("Duration", amf::number(50)), amf::prop("AudioDataRate", amf::number(9))}),
       0,
       {"meta Duration=50", "meta AudioDataRate=9"}},
      {"the length of a key matters",
       0,
       on_meta_data({amf::prop("duratio", amf::number(50)), amf::prop("durationx", amf::number(50)),
                     amf::prop("lasttimestam", amf::number(50)),
                     amf::prop("audiodatarates", amf::number(9))}),
       0,
       {"meta duratio=50", "meta durationx=50", "meta lasttimestam=50", "meta audiodatarates=9"}},
      {"only numbers count",
       0,
       on_meta_data(
           {amf::prop("duration", amf::string("99")), amf::prop("audiodatarate", amf::boolean(1))}),
       0,
       {"meta duration=99", "meta audiodatarate=true"}},
      {"not at level 1",
       0,
       on_meta_data({amf::prop("o", amf::object({amf::prop("duration", amf::number(99)),
                                                 amf::prop("audiodatarate", amf::number(9))}))}),
       0,
       {}},
      {"NaN never changes the length",
       5,
       on_meta_data({amf::prop("duration", amf::number(std::nan("")))}),
       5,
       {"meta duration=nan"}},
      {"infinity is no length",
       0,
       on_meta_data({amf::prop("duration", amf::number(inf))}),
       0,
       {"meta duration=inf"}},
      {"0, as pipes write it, is no length",
       0,
       on_meta_data({amf::prop("duration", amf::number(0))}),
       0,
       {"meta duration=0"}},
      // No FLV timestamp counts 2^32 ms or more, nor less than one.
      {"GStreamer's 2^64 ns is no length",
       0,
       on_meta_data({amf::prop("duration", amf::number(18446744073.709552))}),
       0,
       {"meta duration=18446744073"}},
      {"1e300 is no length",
       0,
       on_meta_data({amf::prop("lasttimestamp", amf::number(1e300))}),
       0,
       {"meta lasttimestamp=1e+300"}},
      {"5e-324 is no length",
       0,
       on_meta_data({amf::prop("duration", amf::number(5e-324))}),
       0,
       {"meta duration=0"}},
      {"2^32 ms less a millisecond raises it",
       0,
       on_meta_data({amf::prop("lasttimestamp", amf::number(4294967.295))}),
       4294967.295,
       {"length 4.29497e+06", "meta lasttimestamp=4294967"}},
      {"2^32 ms does not",
       0,
       on_meta_data({amf::prop("duration", amf::number(4294967.296))}),
       0,
       {"meta duration=4294967"}},
      {"a millisecond raises it",
       0,
       on_meta_data({amf::prop("duration", amf::number(0.001))}),
       0.001,
       {"length 0.001", "meta duration=0"}},
      {"-infinity does not",
       0,
       on_meta_data({amf::prop("duration", amf::number(-inf))}),
       0,
       {"meta duration=-inf"}},
      {"audiodatarate",
       0,
       on_meta_data({amf::prop("audiodatarate", amf::number(127.9))}),
       0,
       {"tech bitrate=127", "meta audiodatarate=127"}},
      {"audiodatarate NaN",
       0,
       on_meta_data({amf::prop("audiodatarate", amf::number(std::nan("")))}),
       0,
       {"tech bitrate=nan", "meta audiodatarate=nan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kept_script s(c.script);
    recording_track_info info;
    // Set directly and not through set_track_length, so the starting value does not show up among
    // the recorded calls.
    info.length = c.length_before;
    parse_script_metadata(s.d, info);
    // Compared as exact doubles, because the recorded line is too coarse: 4294967.295 shows there
    // only as 4.29497e+06.
    EXPECT_EQ(info.length, c.length_after);
    EXPECT_EQ(info.calls, c.written);
  }
}

// Past the limits the parse goes on, in the same pass, for the keys that give the length and
// keeps nothing else; the totals say how much the script held.
TEST(script_data, keeps_at_most_the_set_number_of_keys_and_bytes_of_text) {
  // An ECMA array header that counts no members. The parser ignores the count, so it need not
  // match the number of keys added below.
  bytes many = {0x08, 0, 0, 0, 0};
  // Three times the limit leaves many keys for the parser to step over before it reaches the
  // duration at the end.
  for (std::uint32_t i = 0; i < 3 * max_script_keys; ++i) {
    const bytes p = amf::prop("k" + std::to_string(i), amf::number(i));
    // Appended in place, since joining with + would build a new copy of the growing array for
    // every key.
    many.insert(many.end(), p.begin(), p.end());
  }
  // The duration is the last key, far past the limit. It must still raise the length although it
  // is not kept as a field.
  const bytes tail = amf::prop("duration", amf::number(12.5)) + amf::end();
  many.insert(many.end(), tail.begin(), tail.end());
  {
    kept_script s(amf::script(many));
    recording_track_info info;
    script_totals totals;
    // The return value tells whether the script gave a length, which it did here from a key that
    // was itself not kept.
    EXPECT_TRUE(parse_script_metadata(s.d, info, &totals));
    // Checked with an assertion because the next line reads the last element. Exactly the limit is
    // kept, and the first keys are the ones that stay.
    ASSERT_EQ(info.meta.size(), max_script_keys);
    EXPECT_EQ(info.meta.back().first, "k" + std::to_string(max_script_keys - 1));
    EXPECT_DOUBLE_EQ(info.length, 12.5);
    EXPECT_TRUE(totals.limited);
    // The totals count the keys passed over too: the numbered ones plus the duration.
    EXPECT_EQ(totals.keys, 3 * max_script_keys + 1);
  }
  {
    // Two strings of 40 KiB: the second is past the bytes of text kept, the number after it is
    // not.
    const std::string text(40 * 1024, 'x');
    kept_script s(
        on_meta_data({amf::prop("a", amf::string(text)), amf::prop("b", amf::string(text)),
                      amf::prop("c", amf::number(1))}));
    recording_track_info info;
    script_totals totals;
    parse_script_metadata(s.d, info, &totals);
    // Once the text limit is passed nothing later is kept either, so the short number c is dropped
    // along with b.
    ASSERT_EQ(info.meta.size(), 1u);
    EXPECT_EQ(info.meta[0].first, "a");
    EXPECT_TRUE(totals.limited);
    EXPECT_EQ(totals.keys, 3u);
    // Keys and values both count, whether kept or not: twice 1 + 40960 for a and b, then 1 for the
    // key c and 8 for its number, 81931 in all.
    EXPECT_EQ(totals.text_bytes, 2 * (1 + text.size()) + 1 + 8);
  }
  {
    // The counterpart within both limits: everything is kept and limited stays false.
    kept_script s(on_meta_data({amf::prop("a", amf::number(1)), amf::prop("b", amf::boolean(1))}));
    recording_track_info info;
    script_totals totals;
    parse_script_metadata(s.d, info, &totals);
    EXPECT_EQ(info.meta.size(), 2u);
    EXPECT_FALSE(totals.limited);
  }
}

// Servers may put the string "@setDataFrame" in front of the usual script. The parser skips it
// only when "onMetaData" follows; otherwise the next string is the value itself, a bare string at
// level 0, and nothing is written. The zero-duration row shows that a false return means no length
// was given, not that parsing failed.
TEST(script_data, the_forms_streaming_servers_write) {
  const bytes props = amf::ecma(
      {amf::prop("duration", amf::number(12.5)), amf::prop("encoder", amf::string("obs"))});
  const calls read = {"length 12.5", "meta duration=12", "meta encoder=obs"};
  const struct {
    const char* what;
    bytes script;
    calls written;
    bool gave_length;
  } cases[] = {
      {"onMetaData", amf::script(props), read, true},
      {"@setDataFrame, onMetaData", amf::string("@setDataFrame") + amf::script(props), read, true},
      // Not the server form: read as any script, "@setDataFrame" naming its value, a string.
      {"@setDataFrame, another name",
       amf::string("@setDataFrame") + amf::script(props, "x"),
       {},
       false},
      {"@setDataFrame, then nothing", amf::string("@setDataFrame"), {}, false},
      {"a zero duration gives none",
       amf::script(amf::ecma({amf::prop("duration", amf::number(0))})),
       {"meta duration=0"},
       false},
  };
  for (const auto& c : cases) {
    kept_script s(c.script);
    recording_track_info info;
    EXPECT_EQ(parse_script_metadata(s.d, info), c.gave_length) << c.what;
    EXPECT_EQ(info.calls, c.written) << c.what;
  }
  const bytes framed = amf::string("@setDataFrame") + amf::script(props);
  EXPECT_TRUE(is_metadata_script(framed.data(), framed.size()));
  // A caller may read just the first script_name_probe_size bytes to recognise metadata. The
  // prefixed form is the longer one, its two names taking 16 + 13 bytes, so the probe must be just
  // enough for it and one byte less must not do.
  EXPECT_TRUE(is_metadata_script(framed.data(), script_name_probe_size));
  EXPECT_FALSE(is_metadata_script(framed.data(), script_name_probe_size - 1));
  const bytes other = amf::script(props, "onCuePoint");
  EXPECT_FALSE(is_metadata_script(other.data(), other.size()));
}

// Fields gather values in script order, while a tech field holds one value and the later one wins.
// Names are compared with their case, so "artist" and "Artist" stay apart.
TEST(script_data, repeated_keys_add_values_and_keys_differing_in_case_are_other_fields) {
  const auto info = metadata_of(on_meta_data({
      amf::prop("artist", amf::string("a")),
      amf::prop("Artist", amf::string("b")),
      amf::prop("artist", amf::number(3)),
      amf::prop("audiodatarate", amf::number(64)),
      amf::prop("audiodatarate", amf::number(96)),
  }));
  EXPECT_EQ(info.values("artist"), (calls{"a", "3"}));
  EXPECT_EQ(info.values("Artist"), (calls{"b"}));
  EXPECT_EQ(info.values("audiodatarate"), (calls{"64", "96"}));
  // Counts names and not values: five properties were written under three names.
  EXPECT_EQ(info.meta.size(), 3u);
  EXPECT_EQ(info.tech.at("bitrate"), "96");  // replaced, not added
}

// A small script cut at every length: each property completed before the cut is written, nothing
// after it, and nothing is read past the end (checked by the sanitizer build).
TEST(script_data, script_ending_anywhere_keeps_the_properties_before_the_end) {
  const struct {
    bytes prop;
    calls written;
  } props[] = {
      {amf::prop("duration", amf::number(12.75)), {"length 12.75", "meta duration=12"}},
      {amf::prop("stereo", amf::boolean(1)), {"meta stereo=true"}},
      {amf::prop("encoder", amf::string("Lavf")), {"meta encoder=Lavf"}},
      {amf::prop("cues", amf::object({amf::prop("t", amf::strict({amf::number(1), bytes{5}}))})),
       {}},
      {amf::prop("audiodatarate", amf::number(64)), {"tech bitrate=64", "meta audiodatarate=64"}},
      {amf::prop("", amf::string("")), {"meta ="}},
  };
  // The count of six matches the list below, but a cut script still carries it, so the parser has
  // to go by the end of the data.
  bytes script = amf::string("onMetaData") + bytes{8} + be32(6);
  std::vector<std::size_t> ends;
  for (const auto& p : props) {
    script = script + p.prop;
    // The offset just past this property, which is the shortest cut at which it is complete.
    ends.push_back(script.size());
  }
  script = script + amf::end();

  // Runs from the empty script to the whole one, both included. Cuts inside the event name or the
  // array header expect no calls, and cutting off only the closing end marker loses nothing.
  for (std::size_t cut = 0; cut <= script.size(); ++cut) {
    calls expected;
    for (std::size_t i = 0; i < ends.size(); ++i)
      if (ends[i] <= cut)
        expected.insert(expected.end(), props[i].written.begin(), props[i].written.end());
    EXPECT_EQ(metadata_of(bytes(script.begin(), script.begin() + static_cast<long>(cut))).calls,
              expected)
        << "cut at " << cut;
  }
}

// Without knowing where a bad value ends the parser cannot find the next key, so the property
// after it is not reached. Writes made before it stand, since they go out as the parse proceeds. A
// failure inside a nested container ends the whole parse too, not just that container.
TEST(script_data, a_failing_value_stops_the_parse_and_keeps_what_came_before) {
  const struct {
    const char* what;
    bytes bad;
  } cases[] = {
      {"typed object", bytes{16} + amf::key("t") + amf::end()},
      {"movieclip", bytes{4}},
      {"stray object end", bytes{9}},
      {"inside a nested object",
       amf::object({amf::prop("n", bytes{5}), amf::prop("m", bytes{200})})},
      {"inside a strict array", bytes{10} + be32(2) + bytes{5, 4}},
  };
  for (const auto& c : cases) {
    const auto info =
        metadata_of(on_meta_data({amf::prop("before", amf::number(1)), amf::prop("bad", c.bad),
                                  amf::prop("after", amf::number(2))}));
    EXPECT_EQ(info.calls, (calls{"meta before=1"})) << c.what;
  }
}

// Lets the receiver throw at every call in turn and expects the exception to reach the caller
// unchanged, with no further calls made.
TEST(script_data, track_info_exceptions_pass_through) {
  const bytes script = on_meta_data({
      amf::prop("duration", amf::number(3)),
      amf::prop("audiodatarate", amf::number(64)),
      amf::prop("stereo", amf::boolean(0)),
      amf::prop("encoder", amf::string("e")),
  });
  const calls all = {"length 3",          "meta duration=3",
                     "tech bitrate=64",   "meta audiodatarate=64",
                     "meta stereo=false", "meta encoder=e"};
  // Fixes the full order of calls first, as the loop takes both its length and its expected
  // prefixes from this list.
  ASSERT_EQ(metadata_of(script).calls, all);

  // One script serves all the rounds, so a parse broken off by an exception must leave it fit to
  // be parsed again.
  kept_script s(script);
  for (int n = 1; n <= static_cast<int>(all.size()); ++n) {
    recording_track_info info;
    info.throw_on_call = n;
    EXPECT_THROW(parse_script_metadata(s.d, info), std::bad_alloc) << "call " << n;
    // The throwing call is not recorded, so a throw on call n leaves n - 1 entries.
    EXPECT_EQ(info.calls, calls(all.begin(), all.begin() + n - 1)) << "call " << n;
  }
}

// `containers` nested containers cycling through object, ECMA array and strict array, the
// innermost an empty object.
bytes nested(std::size_t containers) {
  // The three opening forms match the closing ones below by index. A strict array is closed by its
  // count of one and has no end marker, hence the empty entry.
  const bytes opening[] = {bytes{3} + amf::key("n"), bytes{8} + be32(1) + amf::key("n"),
                           bytes{10} + be32(1)};
  const bytes closing[] = {amf::end(), amf::end(), bytes{}};
  bytes out;
  // Opens all containers but the innermost. The caller must ask for at least one, as containers -
  // 1 would wrap round at zero.
  for (std::size_t i = 0; i + 1 < containers; ++i)
    out = std::move(out) + opening[i % 3];
  out = std::move(out) + amf::object({});
  // Closes from the inside out. The test comes before the decrement, so the body sees containers -
  // 2 down to 0 and the unsigned index does not go below zero inside it. For three containers, an
  // object and an ECMA array are opened, then closed as 1 and 0.
  for (std::size_t i = containers - 1; i-- > 0;)
    out = std::move(out) + closing[i % 3];
  return out;
}

// The onMetaData array is the first container, so "deep" holds one fewer.
bytes script_with_nesting(std::size_t containers) {
  // The properties on both sides tell the outcomes apart: "after" is written only if the nested
  // value was read whole, "before" in either case.
  return on_meta_data({amf::prop("before", amf::boolean(1)),
                       amf::prop("deep", nested(containers - 1)),
                       amf::prop("after", amf::boolean(0))});
}

// Tries the deepest nesting accepted and one level more, both for a whole script and for a single
// value. One level too many is a failing value like any other and ends the parse.
TEST(script_data, nesting_is_bounded) {
  EXPECT_EQ(metadata_of(script_with_nesting(max_script_nesting)).calls,
            (calls{"meta before=true", "meta after=false"}));
  EXPECT_EQ(metadata_of(script_with_nesting(max_script_nesting + 1)).calls,
            (calls{"meta before=true"}));

  // The bound counts from the call, whatever level it starts at.
  recording_track_info info;
  // A start at -1000 would let about a thousand more levels through if the bound were compared
  // with the level, so depth has to be counted separately.
  EXPECT_EQ(kept_script(nested(max_script_nesting)).value_length(false, -1000, info),
            static_cast<long>(nested(max_script_nesting).size()));
  EXPECT_EQ(kept_script(nested(max_script_nesting + 1)).value_length(false, -1000, info), -1);
}

// Runs `f` on a thread with a stack of `bytes` bytes.
template <class F>
void run_on_stack_of(std::size_t bytes, F f) {
  // The assertions return from the function on failure, which requires a void return type. A
  // parser that uses too much stack does not fail an expectation here; it crashes the test
  // program.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  // The thread receives a pointer to this function's own copy of f, which stays valid because the
  // join below comes before the return. The lambda captures nothing, so it converts to the plain
  // function pointer that pthread_create takes.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// One mebibyte shared among 100,000 levels leaves about 10 bytes for each, less than a recursive
// call needs, so the parse can succeed only by stopping at the nesting bound.
TEST(script_data, deep_nesting_fits_a_one_mebibyte_stack_and_keeps_what_came_before) {
  // Nested objects alone: the shortest levels, the most of them per byte.
  const bytes deep = repeat(bytes{3, 0, 1, 'n'}, 100000);
  // The 100,000 objects are opened and not closed, which does not matter, as the bound is reached
  // long before the data ends.
  kept_script s(on_meta_data({amf::prop("before", amf::number(1)), amf::prop("deep", deep)}));
  recording_track_info objects;
  // Only the parse runs on the small stack; the script is built and the result compared on the
  // test's own thread.
  run_on_stack_of(1 << 20, [&] { parse_script_metadata(s.d, objects); });
  EXPECT_EQ(objects.calls, (calls{"meta before=1"}));

  // Here the containers are of mixed kinds and properly closed, so depth is the only reason to
  // refuse the value and leave "after" unwritten.
  kept_script mixed(script_with_nesting(100000));
  recording_track_info info;
  run_on_stack_of(1 << 20, [&] { parse_script_metadata(mixed.d, info); });
  EXPECT_EQ(info.calls, (calls{"meta before=true"}));
}

}  // namespace
}  // namespace ostrandel::testing
