// Loading a module by path and meeting it only through its entry point, with a fake module.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>

#include "player/loaded_module.h"
#include "player/playback_decoders.h"
#include "player/player.h"
#include "tests/player/fake_module_log.h"
#include "tests/player/scratch_files.h"

namespace ostrandel {
namespace {

// The test's own handle on the fake module, to read its log after the player let it go.
class module_log {
 public:
  // dlopen counts references per shared object, so this handle and the one the player opens reach
  // the same mapped module and the same log. Holding it keeps the log readable after the player
  // closes its own handle.
  module_log() : handle_(dlopen(FAKE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    // A constructor that throws gets no destructor call, so dlclose below never receives a null
    // handle.
    if (!handle_) throw std::runtime_error(dlerror());
  }
  ~module_log() { dlclose(handle_); }
  std::string text() const {
    // If the symbol is missing, dlsym gives null and the text becomes "no log", which shows up as
    // a readable mismatch in the caller's expectation instead of a crash.
    auto f = reinterpret_cast<fake_module_log_function>(dlsym(handle_, fake_module_log_name));
    return f ? f() : "no log";
  }
  // What was logged since the last call.
  std::string news() {
    // seen_ is the length of the log already handed out, so only the tail is returned: after "ab"
    // has been read, a log of "abc" yields "c". This relies on the log only growing; substr throws
    // if seen_ lies beyond its end.
    const std::string all = text();
    std::string out = all.substr(seen_);
    seen_ = all.size();
    return out;
  }

 private:
  void* handle_;
  std::size_t seen_ = 0;
};

TEST(loaded_module, the_entry_point_gets_the_host_and_the_client_gets_its_path) {
  module_log log;
  // Drops what is already in the log, so the comparisons below see only what this test causes.
  log.news();
  registry host;
  {
    // The inner scope ends the module's life before the last check, so lines written during
    // unloading would show there too.
    loaded_module m(FAKE_MODULE_PATH, host);
    EXPECT_EQ(m.client().client_version(), component_client_version);
    // Exact equality also fixes the order: the entry point is called first, then the client is
    // told its full path and its file name.
    EXPECT_EQ(log.news(), std::string("entry with host\nlibrary_path ") + FAKE_MODULE_PATH +
                              " libfake_module.so\n");
  }
  // Never said ready, so never told otherwise.
  EXPECT_EQ(log.news(), "");
}

TEST(loaded_module, registers_the_factory_list_from_its_head) {
  registry host;
  loaded_module m(FAKE_MODULE_PATH, host);
  // The two are one component_description and one input_entry, which the next lines find in the
  // host one by one.
  EXPECT_EQ(m.register_services(host), 2u);
  ASSERT_EQ(host.all<component_description>().size(), 1u);
  ASSERT_EQ(host.all<input_entry>().size(), 1u);
  EXPECT_TRUE(host.all<input_entry>()[0]->accepts_extension("a.fake", "fake"));
  // m is declared after host and is therefore destroyed first. The services are code and data of
  // the module, so the host must let go of them while the module is still loaded.
  host.clear();
}

TEST(loaded_module, refuses_what_is_not_a_module_of_this_interface) {
  registry host;
  // The rows fail at different stages: a wrong version, a missing entry symbol, a missing file,
  // and a file that is no shared object. The last two reasons are fragments of the loader's own
  // wording, which is why they are kept short.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {FAKE_MODULE_OLD_VERSION_PATH, "speaks interface version 75, the player 76"},
      {FAKE_MODULE_NO_ENTRY_PATH, "has no entry point foobar2000_get_interface"},
      {"/no/such/module.so", "No such file"},
      {testing::write_scratch_file(".so", {'n', 'o', 't', ' ', 'E', 'L', 'F'}), "file"},
  };
  for (const auto& c : cases) {
    try {
      loaded_module m(c.path, host);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const std::runtime_error& e) {
      // A substring search is enough because the message may carry more, such as the path, around
      // the reason.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(player, its_own_services_come_before_the_modules_and_all_are_gone_when_it_tells_so) {
  module_log log;
  log.news();
  {
    player p(FAKE_MODULE_PATH, playback_decoder_entries());
    // The local disk and HTTP.
    EXPECT_EQ(p.services().all<filesystem>().size(), 2u);
    EXPECT_EQ(p.services().all<packet_decoder_entry>().size(), playback_decoder_entries().size());
    EXPECT_EQ(p.services().all<input_entry>().size(), 1u);
    const std::string news = log.news();
    EXPECT_NE(news.find("services_ready 1 refs 2\n"), std::string::npos) << news;
  }
  // The module hears that its services go only once the player holds none of them.
  EXPECT_EQ(log.news(), "services_ready 0 refs 0\n");
}

TEST(player, finds_the_input_by_extension) {
  player p(FAKE_MODULE_PATH, {});
  // Only the text after the last dot of the last component decides: "/x.fake/a" has its dot in a
  // folder name, "fake" has no dot, and "a.fake.x" ends in another extension.
  const struct {
    const char* path;
    bool claimed;
  } cases[] = {{"a.fake", true},   {"/x/y.z/a.fake", true}, {"file:///x/a.fake", true},
               {"a.flv", false},   {"fake", false},         {"/x.fake/a", false},
               {"a.fake.x", false}};
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<bool>(p.input_for(c.path)), c.claimed) << c.path;
}

TEST(player, exceptions_cross_the_module_boundary_both_ways) {
  player p(FAKE_MODULE_PATH, {});
  abort_callback_none abort;
  const std::string existing = testing::write_scratch_file(".fake", {1, 2, 3});
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      // the player's file system raises, through the module, back to the player
      {existing + ".missing.fake", "File not found"},
      // the module raises on its own
      {existing, "refused by the fake module"},
      {"ftp://host/a.fake", "Invalid path"},
      // no input claims the path
      {"a.mp4", "Unsupported file format"},
  };
  for (const auto& c : cases) {
    try {
      p.open_info_reader(c.path, abort);
      ADD_FAILURE() << c.path << " opened";
    } catch (const exception_io& e) {
      EXPECT_STREQ(e.what(), c.message) << c.path;
    }
  }
}

TEST(path_extension, is_the_text_after_the_last_dot_of_the_last_component) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {{"a.flv", "flv"},
               {"/x/a.FLV", "FLV"},
               {"a.b.flv", "flv"},
               {"/x.y/a", ""},
               {"a.", ""},
               {"C:\\x.y\\a.flv", "flv"},
               {"C:\\x.y\\a", ""},
               {"", ""},
               {".flv", "flv"},
               // a URL's query and fragment are not part of its path
               {"http://h/live.flv?token=a.b", "flv"},
               {"https://h/a.php?u=x.flv", "php"},
               {"http://h/live.FLV#x.y", "FLV"},
               {"/x/a?b.flv", "flv"}};
  for (const auto& c : cases)
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

}  // namespace
}  // namespace ostrandel
