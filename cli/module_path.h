#pragma once

#include <string>

namespace ostrandel::cli {

// Where the component module is: the --module option when given, else $OSTRANDEL_MODULE,
// else the module beside the command, else the one in the build tree the command was built
// in. Raises std::runtime_error when there is none.
std::string find_module(const std::string& option);

}  // namespace ostrandel::cli
