#pragma once

#include "host/input.h"
#include "host/stream_check.h"

namespace ostrandel {

// The three services the module offers the player, static objects each.
input_entry& flv_input_entry();
file_type& flv_file_type();
component_description& flv_component_description();
// And one of our own, for the command's check, which the real player never asks for.
stream_check& flv_stream_check();

// The module's file name as the player gave it to library_path, or empty.
const char* module_file_name() noexcept;

}  // namespace ostrandel
