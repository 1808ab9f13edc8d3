// The player's registry: classes, creation by index in registration order, labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/counted.h"
#include "host/file.h"
#include "host/packet_decoder.h"
#include "player/registry.h"

namespace ostrandel {
namespace {

// Names in the order their entries were destroyed. It is shared by the tests of this file, so a
// test that reads it has to clear it first.
std::vector<std::string> g_released;

// An entry that can be told apart by name and reports its own destruction. Its decoder methods are
// stubs, since these tests only store and release it.
class named_entry final : public counted<named_entry, packet_decoder_entry> {
 public:
  explicit named_entry(std::string name) : name(std::move(name)) {}
  ~named_entry() { g_released.push_back(name); }
  bool accepts_setup(const guid&, std::uint32_t, const void*, std::size_t) override {
    return false;
  }
  void instantiate(service_ptr<packet_decoder>&, bool, const guid&, std::uint32_t, const void*,
                   std::size_t, abort_callback&) override {}
  std::string name;
};

service_ptr<packet_decoder_entry> entry(const char* name) {
  return make_service<named_entry>(name).get();
}

std::vector<std::string> names(registry& r) {
  std::vector<std::string> out;
  // The unchecked downcast holds because these tests register nothing but named_entry objects
  // under this class.
  for (auto& e : r.all<packet_decoder_entry>())
    out.push_back(static_cast<named_entry*>(e.get())->name);
  return out;
}

TEST(registry, creates_instances_in_registration_order_until_the_class_ends) {
  registry r;
  r.add(entry("a"));
  r.add(entry("b"));
  r.add(entry("c"));
  const service_class* cls = r.find_class(packet_decoder_entry::class_guid);
  ASSERT_NE(cls, nullptr);
  service_ptr<service_base> out;
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(r.create_instance(cls, i, out)) << i;
    EXPECT_EQ(static_cast<named_entry*>(out.get())->name, std::string(1, char('a' + i)));
  }
  // Index 3 is one past the last of three services. This false is how a caller walking the indices
  // learns where the class ends.
  EXPECT_FALSE(r.create_instance(cls, 3, out));
  EXPECT_EQ(names(r), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(registry, unknown_class_is_null_and_creating_from_it_fails) {
  registry r;
  r.add(entry("a"));
  EXPECT_EQ(r.find_class(filesystem::class_guid), nullptr);
  service_ptr<service_base> out;
  // A caller may pass on a failed lookup without testing it: a null class gives false and leaves
  // the pointer empty.
  EXPECT_FALSE(r.create_instance(nullptr, 0, out));
  EXPECT_FALSE(out);
}

TEST(registry, classes_stay_apart_and_handles_survive_later_classes) {
  registry r;
  r.add(entry("decoder"));
  // The handle is a raw pointer that callers may keep. Fifty more classes are added below, enough
  // to make a plain growing array move its elements, and the pointer must still be the same
  // afterwards.
  const service_class* decoders = r.find_class(packet_decoder_entry::class_guid);
  // Another class registered later must not move the first one.
  for (int i = 0; i < 50; ++i)
    r.add(guid{static_cast<std::uint32_t>(i), 0, 0, {}}, entry("other").get());
  EXPECT_EQ(r.find_class(packet_decoder_entry::class_guid), decoders);
  EXPECT_EQ(names(r), std::vector<std::string>{"decoder"});
}

TEST(registry, clear_releases_services_last_class_and_last_service_first) {
  // Entries from earlier tests have left their names here.
  g_released.clear();
  {
    registry r;
    r.add(entry("a1"));
    r.add(entry("a2"));
    r.add(guid{1, 2, 3, {}}, entry("b1").get());
    r.clear();
    // The class registered second goes first, and within the first class the later service goes
    // first. A name appears only on destruction, so this also shows that the registry held the
    // last references.
    EXPECT_EQ(g_released, (std::vector<std::string>{"b1", "a2", "a1"}));
    EXPECT_EQ(r.find_class(packet_decoder_entry::class_guid), nullptr);
  }
  // Destroying the registry after clear must not release anything a second time.
  EXPECT_EQ(g_released.size(), 3u);
}

TEST(registry, call_stack_labels_nest_and_unwind) {
  registry r;
  r.call_stack_enter("outer");
  r.call_stack_enter("inner");
  // The assertion guards the indexing below, which would run past the end if a label were missing.
  ASSERT_EQ(r.labels().size(), 2u);
  EXPECT_STREQ(r.labels()[0], "outer");
  EXPECT_STREQ(r.labels()[1], "inner");
  r.call_stack_leave();
  ASSERT_EQ(r.labels().size(), 1u);
  EXPECT_STREQ(r.labels()[0], "outer");
  r.call_stack_leave();
  EXPECT_TRUE(r.labels().empty());
  r.call_stack_leave();  // one too many is harmless
  EXPECT_TRUE(r.labels().empty());
}

TEST(registry, labels_nested_past_the_room_unwind_in_order) {
  registry r;
  r.call_stack_enter("kept");
  // Meant to exceed the room for labels. Enters that find no room must still be counted, or the
  // 200 leaves would run ahead of them and remove "kept" as well.
  const int depth = 200;
  for (int i = 0; i < depth; ++i)
    r.call_stack_enter("deep");
  for (int i = 0; i < depth; ++i)
    r.call_stack_leave();
  ASSERT_EQ(r.labels().size(), 1u);
  EXPECT_STREQ(r.labels()[0], "kept");
}

}  // namespace
}  // namespace ostrandel
