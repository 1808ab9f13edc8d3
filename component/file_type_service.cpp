/*
 * Describes a single file type to the player, as a name and a mask, through one static object that
 * flv_file_type hands out by reference.
 */
#include "component/component_services.h"
#include "component/static_service.h"

namespace ostrandel {
namespace {

constexpr char type_name_text[] = "Flash Video files";
constexpr char type_mask_text[] = "*.flv";

class flv_type final : public static_service<file_type> {
 public:
  std::uint32_t type_count() override { return 1; }
  bool type_name(std::uint32_t index, text_receiver& out) override {
    if (index != 0) return false;
    out.set_text(type_name_text, sizeof type_name_text - 1);
    return true;
  }
  bool type_mask(std::uint32_t index, text_receiver& out) override {
    if (index != 0) return false;
    // sizeof counts the terminating zero, so one is taken off: "*.flv" fills 6 bytes and goes out
    // with length 5.
    out.set_text(type_mask_text, sizeof type_mask_text - 1);
    return true;
  }
  bool type_associatable(std::uint32_t) override { return true; }
};

flv_type g_type;

}  // namespace

file_type& flv_file_type() {
  return g_type;
}

}  // namespace ostrandel
