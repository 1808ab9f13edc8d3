// The module as the player loads it: its one export, the client object, the factory list and
// the three static services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "host/stream_check.h"
#include "tests/module/module_fixture.h"

namespace ostrandel::testing {
namespace {

// The DLL's export table is checked from the build machine instead (ostrandel_module.exports).
#if !defined(_WIN32)
TEST(module_services, entry_point_is_the_only_exported_symbol) {
  // The dynamic table is what other libraries can link to, and leaving out undefined entries drops
  // the module's own imports.
  const std::string command = std::string("nm -D --defined-only '") + loaded_module::path() + "'";
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_TRUE(p);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    // The name follows the last space, and the 2 taken off covers that space and the newline. For
    // "0000 T abc\n", 11 characters with the last space at 6, this takes 11 - 6 - 2 = 3 characters
    // from position 7.
    symbols.push_back(s.substr(s.rfind(' ') + 1, s.size() - s.rfind(' ') - 2));
  }
  // A failed nm run is reported as such, not as a wrong symbol list.
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(symbols, std::vector<std::string>{"foobar2000_get_interface"});
}
#endif

TEST(module_services, client_object_and_factory_list) {
  module_fixture m;
  component_client& c = m.module.client();
  EXPECT_EQ(c.client_version(), 76u);
  EXPECT_FALSE(c.debug_build());
  // Linked the check of our own, input entry, file type, component description, each at the
  // head: the player's three come first.
  EXPECT_EQ(m.module.factory_classes(),
            (std::vector<guid>{component_description::class_guid, file_type::class_guid,
                               input_entry::class_guid, stream_check::class_guid}));

  text_holder name;
  m.module.description().file_name(name);
  EXPECT_EQ(name.text, "");
  c.library_path("/opt/player/components/foo_ostrandel.so", "foo_ostrandel.so");
  m.module.description().file_name(name);
  EXPECT_EQ(name.text, "foo_ostrandel.so");
  // An empty file name replaces the stored one even though the path is full, so the name is not
  // derived from the path. It also leaves the name as the first check found it, should a later
  // fixture meet the same mapped module.
  c.library_path("/opt/player/components/foo_ostrandel.so", "");
  m.module.description().file_name(name);
  EXPECT_EQ(name.text, "");
}

TEST(module_services, static_services_answer_their_own_class_only) {
  module_fixture m;
  service_base* services[] = {&m.module.entry(), &m.module.type(), &m.module.description()};
  const guid classes[] = {input_entry::class_guid, file_type::class_guid,
                          component_description::class_guid};
  for (int i = 0; i < 3; ++i) {
    // Both calls report 1 because the count is constant: handles come and go without ending a
    // static service's life.
    EXPECT_EQ(services[i]->service_add_ref(), 1);
    EXPECT_EQ(services[i]->service_release(), 1);
    for (int j = 0; j < 3; ++j) {
      // The handle starts out holding the file type service, so a refused query can be seen to
      // leave it alone. When the file type answers for its own class the pointer looks the same
      // either way, and only the returned flag tells.
      service_ptr<service_base> out(&m.module.type());
      const bool answered = services[i]->service_query(out, classes[j]);
      EXPECT_EQ(answered, i == j);
      EXPECT_EQ(out.get(), answered ? services[i] : &m.module.type());
    }
  }
}

TEST(module_services, input_entry_claims_flv_extensions_and_content_types) {
  module_fixture m;
  input_entry& e = m.module.entry();
  // Each text goes to both checks. Matching ignores case but covers the whole text, so "fl" and
  // "flvx" fail, and a bare "flv" also passes as a content type.
  struct {
    const char* text;
    bool extension, content_type;
  } cases[] = {
      {"flv", true, true},          {"FLV", true, true},
      {"fLv", true, true},          {"fl", false, false},
      {"flvx", false, false},       {"", false, false},
      {"mp4", false, false},        {"video/x-flv", false, true},
      {"VIDEO/X-FLV", false, true}, {"application/flv2", false, false},
  };
  for (const auto& c : cases) {
    // The path ends in .mp3 to show that the extension argument decides, not the path.
    EXPECT_EQ(e.accepts_extension("/any/path.mp3", c.text), c.extension) << c.text;
    EXPECT_EQ(e.accepts_content_type(c.text), c.content_type) << c.text;
  }
  EXPECT_EQ(e.entry_flags(), 0u);
  bytes_holder extended;
  e.extended_data(nullptr, "mem:x.flv", input_entry::class_guid, extended, m.abort);
  // The module must hand over an empty block once, rather than not answer at all.
  EXPECT_EQ(extended.calls, 1);
  EXPECT_TRUE(extended.bytes.empty());
}

TEST(module_services, info_writer_is_always_refused) {
  module_fixture m;
  auto file = m.put("mem:a.flv", flv_builder().header().mp3(0).data());
  // The second path has no file behind it, yet the refusal is the same: it comes before any
  // lookup, and the caller's handle keeps its service.
  for (const char* path : {"mem:a.flv", "/does/not/exist.flv"}) {
    service_ptr<service_base> held(&m.module.type());
    try {
      m.module.entry().open_info_writer(held, nullptr, path, m.abort);
      FAIL() << path;
    } catch (const exception_io_unsupported_format& e) {
      EXPECT_STREQ(e.what(), "Unsupported file format");
    }
    EXPECT_EQ(held.get(), &m.module.type());
  }
  EXPECT_EQ(file->reads, 0);
  EXPECT_TRUE(m.host.labels_seen.empty());
}

TEST(module_services, file_type_and_component_description) {
  module_fixture m;
  file_type& t = m.module.type();
  EXPECT_EQ(t.type_count(), 1u);
  text_holder name, mask, untouched;
  EXPECT_TRUE(t.type_name(0, name));
  EXPECT_EQ(name.text, "Flash Video files");
  EXPECT_TRUE(t.type_mask(0, mask));
  EXPECT_EQ(mask.text, "*.flv");
  // Index 1 is just past the single type: the call returns false and leaves the holder with its
  // initial text.
  EXPECT_FALSE(t.type_name(1, untouched));
  EXPECT_FALSE(t.type_mask(1, untouched));
  EXPECT_EQ(untouched.text, "untouched");
  EXPECT_TRUE(t.type_associatable(0));

  text_holder component, version, about;
  m.module.description().component_name(component);
  m.module.description().component_version(version);
  m.module.description().about_text(about);
  EXPECT_EQ(component.text, "Ostrandel");
  EXPECT_EQ(version.text, "0.9.2");
  // The test must stop here on a mismatch, since the next step cuts off these 41 characters,
  // newline included, and needs them to be there.
  ASSERT_EQ(about.text.rfind("Supports PCM, MP3, and AAC audio codecs.\n", 0), 0u);
  const std::string second = about.text.substr(41);
  EXPECT_NE(second.find("2026"), std::string::npos);
  EXPECT_EQ(second.back(), '\n');
  // One newline, already known to be the last character, means the text ends after its second
  // line.
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1);
}

TEST(module_services, configuration_is_empty_on_save_and_skipped_on_load) {
  module_fixture m;
  counting_writer out;
  m.module.client().save_config(out, m.abort);
  EXPECT_EQ(out.written, 0u);

  // A record is a 16-byte GUID, a 4-byte size with the low byte first, and the payload. Sizes here
  // are 3 and, from the bytes 0, 1, 0, 0, 256, so the second byte's weight is tested too.
  const bytes record_a = bytes(16, 0xAA) + bytes{3, 0, 0, 0} + bytes{1, 2, 3};
  const bytes record_b = bytes(16, 0xBB) + bytes{0, 1, 0, 0} + bytes(256, 7);
  // Running out of data within a GUID counts as the end of the stream. Once a GUID is complete,
  // its size and payload must follow in full, or loading raises a truncation error.
  struct {
    const char* what;
    bytes stream;
    bool raises;
  } cases[] = {
      {"empty", {}, false},
      {"two records", record_a + record_b, false},
      {"part of a guid", record_a + bytes(9, 1), false},
      {"inside a size", record_a + bytes(16, 1) + bytes{5, 0}, true},
      {"inside a payload", record_a + bytes(16, 1) + bytes{5, 0, 0, 0} + bytes{1, 2}, true},
  };
  for (const auto& c : cases) {
    byte_stream in(c.stream);
    if (c.raises) {
      EXPECT_THROW(m.module.client().load_config(in, m.abort), exception_io_data_truncation)
          << c.what;
    } else {
      EXPECT_NO_THROW(m.module.client().load_config(in, m.abort)) << c.what;
      // Everything is consumed, down to the 9 stray bytes of a partial GUID.
      EXPECT_EQ(in.offset(), c.stream.size()) << c.what;
    }
  }
}

}  // namespace
}  // namespace ostrandel::testing
