#pragma once

#include "host/input.h"

namespace ostrandel {

// The three services the module offers the player, static objects each.
input_entry& flv_input_entry();
file_type& flv_file_type();
component_description& flv_component_description();

// The module's file name as the player gave it to library_path, or empty.
const char* module_file_name() noexcept;

}  // namespace ostrandel
