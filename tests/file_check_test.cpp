// The check of a whole file: what the reader, the opening and the check itself find, told
// through one observer, each finding with its code, offset, time and fields.
#include "component/file_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "demux/script_data.h"
#include "demux/tag_reader.h"
#include "tests/support/flv_builder.h"
#include "tests/support/memory_file.h"
#include "tests/support/opening_fixture.h"

namespace ostrandel::testing {
namespace {

struct heard {
  std::string code;
  std::uint32_t level = 0;
  std::uint64_t offset = 0;
  double time = 0;
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;
  std::string message;
};

class recording_receiver final : public check_receiver {
 public:
  std::vector<heard> findings;
  std::map<std::string, std::uint64_t> omitted_counts;
  // Keeps -1 until length() is called, so a length that was not given differs from a length of
  // zero.
  double length_seconds = -1;
  std::uint32_t source = 99;
  int progress_calls = 0;

  void finding(const check_finding& f) override {
    heard h;
    h.code.assign(f.code, f.code_length);
    h.level = f.level;
    h.offset = f.offset;
    h.time = f.time;
    for (std::uint32_t i = 0; i < f.field_count; ++i) {
      const std::string name(f.fields[i].name, f.fields[i].name_length);
      // The text pointer decides a field's kind: with text it goes to texts, and with a null
      // pointer its number goes to numbers.
      if (f.fields[i].text)
        h.texts[name] = std::string(f.fields[i].text, f.fields[i].text_length);
      else
        h.numbers[name] = f.fields[i].number;
    }
    h.message.assign(f.message, f.message_length);
    findings.push_back(h);
  }
  void omitted(const char* code, std::size_t length, std::uint64_t count) override {
    omitted_counts[std::string(code, length)] = count;
  }
  void length(double seconds, std::uint32_t s) override {
    length_seconds = seconds;
    source = s;
  }
  void progress(std::uint64_t, std::uint64_t) override { ++progress_calls; }
};

constexpr std::uint32_t step_ms = 26;

bytes meta_duration(double seconds) {
  return amf::script(amf::ecma({amf::prop("duration", amf::number(seconds))}));
}

// A clean MP3 stream: onMetaData with the tags' length, then `n` tags 26 ms apart.
struct clean_file {
  flv_builder f;
  std::vector<std::uint64_t> at;  // where each audio tag's record starts

  // The metadata gives the tags' length unless `seconds` says otherwise.
  explicit clean_file(int n, std::uint32_t first_ms = 0, double seconds = -1) {
    // The last tag counts for a full step as well: 40 tags give 40 * 26 / 1000 = 1.04 s although
    // the last one starts at 1.014 s. A `seconds` of 0 is written as it is, since a negative one
    // asks for the computed length.
    f.header().script(meta_duration(seconds >= 0 ? seconds : (n * step_ms) / 1000.0));
    add(n, first_ms);
  }
  // Appends `n` more tags from `from_ms` on and leaves the metadata as it was. The offsets go on
  // in the same list, so after clean_file(100) the first tag added here is at[100].
  void add(int n, std::uint32_t from_ms) {
    for (int i = 0; i < n; ++i) {
      // Read before the tag is appended, so it is the offset of the record's first byte, the
      // PreviousTagSize field in front of the tag header.
      at.push_back(f.size());
      f.mp3(from_ms + static_cast<std::uint32_t>(i) * step_ms);
    }
  }
};

recording_receiver check(const bytes& file, bool with_decoder = true,
                         std::uint32_t depth = check_whole_file) {
  host_with_decoder with;
  test_host without;  // the host last made is the component's
  // `without` is declared second and so is in force here; this puts the host with the decoder
  // back. With the declarations swapped, a call without a decoder would still find one.
  if (with_decoder) set_core_host(&with.host);
  recording_receiver r;
  abort_callback_none abort;
  // The temporary that holds the memory file lives to the end of this statement, which covers the
  // whole check.
  check_stream(memory_file::make(file).get(), depth, r, abort);
  set_core_host(nullptr);
  return r;
}

std::vector<std::pair<std::string, std::uint64_t>> codes_and_offsets(const recording_receiver& r) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& f : r.findings)
    out.emplace_back(f.code, f.offset);
  return out;
}

struct check_case {
  const char* code;
  std::function<bytes(std::vector<std::pair<std::string, std::uint64_t>>&,
                      std::map<std::string, double>&)>
      make;  // the file; fills in what must be heard, and the named finding's numbers
  bool with_decoder = true;
};

TEST(file_check, clean_stream_says_nothing) {
  clean_file c(40);
  const recording_receiver r = check(c.f.trailer().data());
  // The streamed operand is evaluated just when the expectation fails, that is when there is a
  // finding, so findings[0] is not read from an empty list.
  EXPECT_TRUE(r.findings.empty()) << r.findings[0].code;
  EXPECT_EQ(r.source, length_source_metadata);
  EXPECT_DOUBLE_EQ(r.length_seconds, 40 * 0.026);
}

TEST(file_check, one_file_per_code_each_heard_with_its_offset_and_fields) {
  using heard_list = std::vector<std::pair<std::string, std::uint64_t>>;
  using numbers = std::map<std::string, double>;
  const check_case cases[] = {
      {"damage",
       [](heard_list& expect, numbers& n) {
         clean_file c(5);
         const std::uint64_t hole = c.f.size();
         c.f.raw(bytes(100, 0));
         c.add(5, 5 * step_ms);
         expect = {{"damage", hole}};
         n = {{"bytes", 100}};
         return c.f.trailer().data();
       }},
      {"damage",  // bytes after the final PreviousTagSize that start no tag
       [](heard_list& expect, numbers& n) {
         clean_file c(5);
         const std::uint64_t end = c.f.size();
         c.f.trailer().raw(bytes(7, 0xAB));
         expect = {{"damage", end}};
         n = {{"bytes", 11}};
         return c.f.data();
       }},
      {"truncated",  // inside a tag header: what is missing of it and of its data
       [](heard_list& expect, numbers& n) {
         clean_file c(6);
         bytes b = c.f.data();
         b.resize(c.at.back() + 9);
         expect = {{"truncated", c.at.back()}};
         n = {{"bytes", 15 - 9 + 17}};
         return b;
       }},
      {"truncated",
       [](heard_list& expect, numbers& n) {
         clean_file c(6);
         bytes b = c.f.data();
         b.resize(b.size() - 10);  // inside the last tag's 17 bytes of data
         expect = {{"truncated", c.at.back()}};
         n = {{"bytes", 10}};
         return b;
       }},
      {"joined",
       [](heard_list& expect, numbers& n) {
         // The first file lasts long enough for its second's time zero to be a restart.
         clean_file a(50), b(5);
         const bytes first = a.f.trailer().data();
         const bytes second = b.f.trailer().data();
         // The joined file's own script and first audio tag follow its header.
         expect = {{"joined", first.size()}, {"restart", first.size() + b.at[0]}};
         n = {};
         return first + second;
       }},
      {"restart",
       [](heard_list& expect, numbers& n) {
         clean_file c(100);
         c.add(5, 0);
         expect = {{"restart", c.at[100]}};
         n = {{"from_ms", 99 * step_ms}, {"to_ms", 0}};
         return c.f.trailer().data();
       }},
      {"restart",  // a 24-bit wrap, as writers that drop the timestamp's top byte leave it
       [](heard_list& expect, numbers& n) {
         flv_builder f;
         f.header().script(meta_duration(0.13));
         const std::uint64_t first = f.size();
         f.mp3(16777164).mp3(16777190);
         const std::uint64_t wrapped = f.size();
         f.mp3(0).mp3(26).mp3(52);
         expect = {{"late_start", first}, {"restart", wrapped}};
         n = {{"from_ms", 16777190}, {"to_ms", 0}};
         return f.trailer().data();
       }},
      {"gap",
       [](heard_list& expect, numbers& n) {
         clean_file c(3, 0, 3.026);
         const std::uint64_t gap = c.f.size();
         c.add(1, 3000);
         expect = {{"gap", gap}};
         n = {{"ms", 3000 - 2 * step_ms}};
         return c.f.trailer().data();
       }},
      {"duration_mismatch",
       [](heard_list& expect, numbers& n) {
         flv_builder f;
         f.header().script(meta_duration(10));
         for (std::uint32_t i = 0; i < 10; ++i)
           f.mp3(i * step_ms);
         expect = {{"duration_mismatch", 9}};
         // The last tag counts its own frame: MPEG 1 at 48 kHz, as the builder's header says.
         n = {{"metadata_s", 10}, {"tags_s", (9 * step_ms + 1152 * 1000.0 / 48000) / 1000}};
         return f.trailer().data();
       }},
      {"no_duration",
       [](heard_list& expect, numbers& n) {
         flv_builder f;
         f.header().script(amf::script(amf::ecma({amf::prop("title", amf::string("x"))})));
         f.mp3(0).mp3(26);
         expect = {{"no_duration", 9}};
         n = {};
         return f.trailer().data();
       }},
      {"late_start",
       [](heard_list& expect, numbers& n) {
         clean_file c(10, 5000);
         expect = {{"late_start", c.at[0]}};
         n = {{"ms", 5000}};
         return c.f.trailer().data();
       }},
      {"prev_tag_size",
       [](heard_list& expect, numbers& n) {
         clean_file c(10);
         bytes b = c.f.trailer().data();
         // Two fields that lie: the third audio record's, and the file's final one.
         b[c.at[2] + 3] ^= 0x40;
         b[b.size() - 1] ^= 0x01;
         expect = {{"prev_tag_size", c.at[2]}};
         n = {{"count", 2}};
         return b;
       }},
      {"bad_size",  // a DataSize that what follows does not confirm: the next record lies in it
       [](heard_list& expect, numbers& n) {
         clean_file c(20);
         bytes b = c.f.trailer().data();
         // Not a whole number of records too big: a size that lands on a record is confirmed.
         const double size = b[c.at[5] + 7];
         b[c.at[5] + 7] = static_cast<std::uint8_t>(size + 40);
         expect = {{"bad_size", c.at[5]}};
         n = {{"data_size", size + 40}, {"found", size}};
         return b;
       }},
      {"oversized",  // an audio tag past what any writer makes: passed over
       [](heard_list& expect, numbers& n) {
         clean_file c(5);
         const std::uint64_t big = c.f.size();
         c.f.audio(5 * step_ms,
                   bytes{0x2F, 0xFF, 0xFB, 0x90, 0x64} + bytes(max_audio_tag_bytes - 4, 0));
         c.add(5, 6 * step_ms);
         expect = {{"oversized", big}};
         n = {{"bytes", max_audio_tag_bytes + 1}};
         return c.f.trailer().data();
       }},
      {"script_limit",  // more keys in onMetaData than are kept
       [](heard_list& expect, numbers& n) {
         bytes many = {0x08, 0, 0, 0, 0};
         for (std::uint32_t i = 0; i < 2 * max_script_keys; ++i) {
           const bytes p = amf::prop("k" + std::to_string(i), amf::number(i));
           many.insert(many.end(), p.begin(), p.end());
         }
         const bytes tail = amf::prop("duration", amf::number(10 * step_ms / 1000.0)) + amf::end();
         many.insert(many.end(), tail.begin(), tail.end());
         flv_builder f;
         f.header().script(amf::script(many));
         for (int i = 0; i < 10; ++i)
           f.mp3(static_cast<std::uint32_t>(i) * step_ms);
         expect = {{"script_limit", 9}};
         n = {{"keys", 2 * max_script_keys + 1}};
         return f.trailer().data();
       }},
      {"side_tracks",
       [](heard_list& expect, numbers& n) {
         clean_file c(3);
         const bytes side = bytes{0x95, 0x01} + text("mp4a") + bytes{1, 0x21, 0x10};
         const std::uint64_t first_side = c.f.size();
         c.f.audio(78, side).mp3(78).audio(104, side).mp3(104);
         c.f.audio(130, bytes{0x95, 0x01} + text("Opus") + bytes{2, 0});
         c.f.mp3(130);
         expect = {{"side_tracks", first_side}};
         n = {{"tracks", 2}};
         return c.f.trailer().data();
       }},
      {"unsupported_codec",
       [](heard_list& expect, numbers& n) {
         flv_builder f;
         f.header().script(meta_duration(0.064));
         const std::uint64_t first = f.size();
         for (std::uint32_t i = 0; i < 4; ++i)
           f.audio(i * 16, bytes{0x62, 1, 2, 3});  // Nellymoser, on a player without its decoder
         expect = {{"unsupported_codec", first}};
         n = {};
         return f.trailer().data();
       },
       false},
      {"unsupported_codec",  // a played codec that no decoder entry accepts
       [](heard_list& expect, numbers& n) {
         clean_file c(4);
         expect = {{"unsupported_codec", c.at[0]}};
         n = {};
         return c.f.trailer().data();
       },
       false},
      {"no_audio",
       [](heard_list& expect, numbers& n) {
         flv_builder f;
         f.header().script(meta_duration(1)).video(0, 100).video(40, 100);
         expect = {{"no_audio", 0}};
         n = {};
         return f.trailer().data();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    heard_list expect;
    numbers fields;
    const bytes file = c.make(expect, fields);
    const recording_receiver r = check(file, c.with_decoder);
    EXPECT_EQ(codes_and_offsets(r), expect);
    for (const auto& f : r.findings) {
      if (f.code != c.code) continue;
      for (const auto& [name, value] : fields)
        EXPECT_NEAR(f.numbers.count(name) ? f.numbers.at(name) : -1, value, 1e-9) << name;
      EXPECT_FALSE(f.message.empty());
      break;
    }
  }
}

TEST(file_check, findings_of_one_code_past_the_limit_are_counted_not_listed) {
  clean_file c(1);
  // Two tags after each hole: a record counts when what follows it is one too.
  for (int i = 0; i < 250; ++i) {
    c.f.raw(bytes(20, 0));
    c.add(2, static_cast<std::uint32_t>(2 * i + 1) * step_ms);
  }
  const recording_receiver r = check(c.f.trailer().data());
  std::size_t damage = 0;
  // Counted by code because other findings may be listed too: the metadata still says 0.026 s
  // beside 1 + 250 * 2 = 501 tags.
  for (const auto& f : r.findings)
    damage += f.code == "damage";
  EXPECT_EQ(damage, findings_listed_per_code);
  EXPECT_EQ(r.omitted_counts, (std::map<std::string, std::uint64_t>{{"damage", 150}}));
  // Listed in the order of the file.
  for (std::size_t i = 1; i < r.findings.size(); ++i)
    EXPECT_LT(r.findings[i - 1].offset, r.findings[i].offset);
}

TEST(file_check, times_count_from_the_first_audio_tag_and_levels_follow_the_code) {
  clean_file c(10, 2000, 2.026);
  const std::uint64_t gap = c.f.size();
  c.add(1, 4000);
  const recording_receiver r = check(c.f.trailer().data());
  ASSERT_EQ(codes_and_offsets(r), (std::vector<std::pair<std::string, std::uint64_t>>{
                                      {"late_start", c.at[0]}, {"gap", gap}}));
  EXPECT_EQ(r.findings[0].level, check_level_info);
  EXPECT_DOUBLE_EQ(r.findings[0].time, 0);
  EXPECT_EQ(r.findings[1].level, check_level_warning);
  EXPECT_DOUBLE_EQ(r.findings[1].time, 2.0);
  EXPECT_EQ(r.findings[1].message, "audio time jumps 1766 ms forward");

  // Round numbers are written whole.
  clean_file far(10);
  far.add(1, 9 * step_ms + 1000000);
  const recording_receiver jump = check(far.f.trailer().data());
  const auto codes = codes_and_offsets(jump);
  const auto jumped =
      std::find_if(codes.begin(), codes.end(), [](const auto& c) { return c.first == "gap"; });
  ASSERT_NE(jumped, codes.end());
  EXPECT_EQ(jump.findings[static_cast<std::size_t>(jumped - codes.begin())].message,
            "audio time jumps 1000000 ms forward");
}

// A duration that is the last audio tag's time leaves out what that frame lasts (GStreamer's
// flvmux): the tags' length is taken, and said so, as information; a duration 2 ms under it
// is no such thing, and stands.
TEST(file_check, a_duration_that_leaves_the_last_frame_out_is_information) {
  // Ten tags 26 ms apart, each a frame of 24 ms.
  const double tags = 0.234 + 0.024;
  clean_file left_out(10, 0, 0.234);
  const bytes file = left_out.f.trailer().data();
  const recording_receiver r = check(file);
  ASSERT_EQ(codes_and_offsets(r),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"duration_mismatch", 9}}));
  const heard& f = r.findings[0];
  EXPECT_EQ(f.level, check_level_info);
  EXPECT_NEAR(f.numbers.at("metadata_s"), 0.234, 1e-9);
  EXPECT_NEAR(f.numbers.at("tags_s"), tags, 1e-9);
  EXPECT_NEAR(f.numbers.at("last_frame_s"), 0.024, 1e-9);
  EXPECT_EQ(f.numbers.count("video_s"), 0u);
  EXPECT_EQ(f.message,
            "onMetaData says 0.234 s, the tags 0.258 s: the duration is the last audio tag's "
            "time, without the 24 ms that frame lasts, which the tags count; the tags' length is "
            "taken");
  EXPECT_EQ(r.source, length_source_tags);
  EXPECT_NEAR(r.length_seconds, tags, 1e-9);

  clean_file under(10, 0, 0.232);
  const recording_receiver near_miss = check(under.f.trailer().data());
  EXPECT_TRUE(near_miss.findings.empty());
  EXPECT_EQ(near_miss.source, length_source_metadata);
  EXPECT_DOUBLE_EQ(near_miss.length_seconds, 0.232);
}

TEST(file_check, the_opening_alone_says_why_a_file_does_not_play) {
  clean_file c(3);
  c.f.raw(bytes(20, 0));
  c.add(3, 78);
  bytes nelly = c.f.trailer().data();
  // Replaces the audio header byte, the first data byte after the 15-byte record header. Sizes and
  // offsets stay, so the records still follow one another.
  for (const std::uint64_t at : c.at)
    nelly[at + tag_header_size] = 0x62;                             // Nellymoser
  const recording_receiver r = check(nelly, false, check_opening);  // no decoder for it
  EXPECT_EQ(codes_and_offsets(r),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"unsupported_codec", c.at[0]}}));
  EXPECT_EQ(r.findings[0].texts, (std::map<std::string, std::string>{{"codec", "Nellymoser"}}));
  EXPECT_EQ(r.findings[0].message, "Nellymoser; no decoder for it");
  EXPECT_EQ(r.source, length_source_none);
}

TEST(file_check, a_file_the_opening_refuses_for_another_reason_raises_as_opening_does) {
  const bytes not_flv = text("not a video file at all");
  EXPECT_THROW(check(not_flv), exception_io_data);
  flv_builder aac_without_setup;
  // Raw AAC frames with no sequence header (packet type 0) before them. Unlike an unsupported
  // codec or a file without audio, this is thrown rather than heard as a finding.
  aac_without_setup.header().aac(0, 1, bytes{1, 2}).aac(23, 1, bytes{3, 4}).trailer();
  EXPECT_THROW(check(aac_without_setup.data()), exception_io_data);
}

TEST(file_check, the_walk_says_how_far_it_is) {
  // The duration of the three tags it holds.
  clean_file c(2, 0, 3 * step_ms / 1000.0);
  for (int i = 0; i < 40; ++i)
    c.f.video(52, 100000);
  c.add(1, 52);
  const recording_receiver r = check(c.f.trailer().data());
  EXPECT_TRUE(r.findings.empty());
  EXPECT_GE(r.progress_calls, 3);
}

}  // namespace
}  // namespace ostrandel::testing
