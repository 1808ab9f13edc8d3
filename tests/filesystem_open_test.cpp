/*
 * Checks how filesystem::g_open picks a file system for a path. A fake one claims paths by prefix
 * and records the paths it was asked about and opened, with the host's labels at that moment; a
 * test_host lists several in the order they were added. The tests read these records to show that
 * asking stops at the first one to claim the path, and that a failed open or a path nobody claims
 * reaches the caller as an exception.
 */
#include <gtest/gtest.h>

#include "host/file.h"
#include "tests/support/memory_file.h"
#include "tests/support/test_host.h"

namespace ostrandel::testing {
namespace {

// A file system that claims paths with a given prefix and notes what it saw.
// Static, like the player's own: it must outlive the host that lists it.
class prefix_filesystem final : public filesystem {
 public:
  explicit prefix_filesystem(std::string prefix) : prefix_(std::move(prefix)) {}
  const test_host* host = nullptr;
  std::vector<std::string> asked, opened, labels_at_open;

  // No count is kept, since the objects are locals of the tests and a release must not delete
  // them.
  int service_release() noexcept override { return 1; }
  int service_add_ref() noexcept override { return 1; }
  bool service_query(service_ptr<service_base>&, const guid&) override { return false; }
  bool is_our_path(const char* path) override {
    asked.emplace_back(path);
    // A match at position 0 means the path starts with the prefix; an empty prefix claims any
    // path.
    return std::string(path).rfind(prefix_, 0) == 0;
  }
  void open(service_ptr<file>& out, const char* path, open_mode, abort_callback&) override {
    opened.emplace_back(path);
    // Copied during the open, because the label is gone again once g_open has returned.
    labels_at_open = host->labels;
    if (std::string(path).find("missing") != std::string::npos) throw exception_io("No such file");
    out = memory_file::make({1, 2, 3}).get();
  }

 private:
  std::string prefix_;
};

TEST(filesystem_open, first_file_system_claiming_the_path_opens_it_under_a_label) {
  prefix_filesystem a("a:"), b("b:"), any("");
  test_host host;
  a.host = b.host = any.host = &host;
  host.add(service_ptr<filesystem>(&a));
  host.add(service_ptr<filesystem>(&b));
  host.add(service_ptr<filesystem>(&any));
  abort_callback_none abort;

  service_ptr<file> f;
  filesystem::g_open(f, "b:song.flv", open_mode::read, abort);
  ASSERT_TRUE(f);
  EXPECT_EQ(a.asked, std::vector<std::string>{"b:song.flv"});
  EXPECT_EQ(b.opened, std::vector<std::string>{"b:song.flv"});
  EXPECT_TRUE(any.asked.empty());
  EXPECT_EQ(b.labels_at_open, std::vector<std::string>{"filesystem::g_open"});
  EXPECT_TRUE(host.labels.empty());

  // The claiming file system's failure passes through; no other one is tried.
  EXPECT_THROW(filesystem::g_open(f, "a:missing.flv", open_mode::read, abort), exception_io);
  EXPECT_TRUE(b.opened.size() == 1 && any.opened.empty());
  EXPECT_TRUE(host.labels.empty());
}

TEST(filesystem_open, no_claiming_file_system_is_invalid_path) {
  abort_callback_none abort;
  service_ptr<file> f;
  // Covers both an empty list and a list whose one entry declines the path.
  for (bool with_host : {false, true}) {
    prefix_filesystem a("a:");
    test_host host;
    if (with_host) host.add(service_ptr<filesystem>(&a));
    try {
      filesystem::g_open(f, "c:\\x.flv", open_mode::read, abort);
      FAIL() << "no exception";
    } catch (const exception_io_no_handler_for_path& e) {
      EXPECT_STREQ(e.what(), "Invalid path");
    }
    EXPECT_FALSE(f);
  }
}

}  // namespace
}  // namespace ostrandel::testing
