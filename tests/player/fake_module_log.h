#pragma once

// The fake module's record of what the player did to it, one event a line.
using fake_module_log_function = const char* (*)();
inline constexpr const char* fake_module_log_name = "fake_module_log";
