/*
 * Answers the player's questions about the module with its file name, component name, version and
 * about text. All but the file name are constants.
 */
#include <cstring>

#include "component/component_services.h"
#include "component/static_service.h"

namespace ostrandel {
namespace {

constexpr char name_text[] = "Ostrandel";
constexpr char version_text[] = "0.9.2";
constexpr char about[] =
    "Supports PCM, MP3, and AAC audio codecs.\n"
    "Copyright (C) 2026 the Ostrandel developers\n";

// The length goes along without the terminator; the text must not be null.
void send(text_receiver& out, const char* text) {
  out.set_text(text, std::strlen(text));
}

class flv_description final : public static_service<component_description> {
 public:
  // Fetched at each call, because the name is empty until the player has called library_path.
  void file_name(text_receiver& out) override { send(out, module_file_name()); }
  void component_name(text_receiver& out) override { send(out, name_text); }
  void component_version(text_receiver& out) override { send(out, version_text); }
  void about_text(text_receiver& out) override { send(out, about); }
};

flv_description g_description;

}  // namespace

component_description& flv_component_description() {
  return g_description;
}

}  // namespace ostrandel
