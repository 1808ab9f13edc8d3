// The local file system: which paths it claims and what it opens for them.
#include <gtest/gtest.h>

#include "player/local_filesystem.h"
#include "tests/player/scratch_files.h"

namespace ostrandel {
namespace {

abort_callback_none no_abort;

TEST(local_filesystem, native_path_of_ordinary_paths_and_file_urls) {
  // An empty optional means the path is not claimed. A colon alone makes no URL, so "a:b.flv" and
  // drive letters stay ordinary paths. For file URLs the scheme ignores case, the host must be
  // empty or localhost, and percent escapes are decoded, with malformed ones refused. %00 is
  // refused too, as a zero byte would end a C string early.
  const struct {
    const char* path;
    std::optional<std::string> native;
  } cases[] = {
      {"/music/a.flv", "/music/a.flv"},
      {"relative/a.flv", "relative/a.flv"},
      {"a:b.flv", "a:b.flv"},
      {"C:\\music\\a.flv", "C:\\music\\a.flv"},
      {"file:///music/a.flv", "/music/a.flv"},
      {"FILE:///music/a.flv", "/music/a.flv"},
      {"file://localhost/music/a.flv", "/music/a.flv"},
      {"file:///music/two%20words%2fx.flv", "/music/two words/x.flv"},
      {"file:///music/%e2%82%ac.flv", "/music/\xe2\x82\xac.flv"},
      {"file:///bad%2", std::nullopt},
      {"file:///bad%zz", std::nullopt},
      {"file:///nul%00", std::nullopt},
      {"file://server/share/a.flv", std::nullopt},
      {"file://", std::nullopt},
      {"http://example.com/a.flv", std::nullopt},
      {"rtmp+x.y://host/a.flv", std::nullopt},
      {"", std::nullopt},
  };
  local_filesystem fs;
  for (const auto& c : cases) {
    EXPECT_EQ(local_native_path(c.path), c.native) << c.path;
    // Claiming a path and being able to translate it must agree, otherwise the file system would
    // accept paths it cannot open.
    EXPECT_EQ(fs.is_our_path(c.path), c.native.has_value()) << c.path;
  }
}

TEST(local_filesystem, opens_a_file_url_as_the_file_it_names) {
  const auto bytes = testing::counting_bytes(64);
  const std::string path = testing::write_scratch_file(" with space.bin", bytes);
  std::string url = "file://";
  // The suffix puts a space into the file name, so the open below succeeds only if %20 is turned
  // back into a space.
  for (char c : path)
    url += c == ' ' ? std::string("%20") : std::string(1, c);
  local_filesystem fs;
  service_ptr<file> f;
  fs.open(f, url.c_str(), open_mode::read, no_abort);
  ASSERT_TRUE(f);
  std::vector<std::uint8_t> got(64);
  EXPECT_EQ(f->read(got.data(), 64, no_abort), 64u);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(f->file_size(no_abort), 64u);
}

TEST(local_filesystem, open_failures_are_exceptions_of_the_contract) {
  local_filesystem fs;
  service_ptr<file> f;
  // An unclaimed path has an exception type of its own, unlike the claimed but missing file below,
  // which is told by its message.
  EXPECT_THROW(fs.open(f, "http://example.com/a.flv", open_mode::read, no_abort),
               exception_io_no_handler_for_path);
  try {
    fs.open(f, "/no/such/file.flv", open_mode::read, no_abort);
    ADD_FAILURE() << "opened";
  } catch (const exception_io& e) {
    EXPECT_STREQ(e.what(), "File not found");
  }
  // Neither failed open may leave anything in the caller's pointer.
  EXPECT_FALSE(f);
}

}  // namespace
}  // namespace ostrandel
