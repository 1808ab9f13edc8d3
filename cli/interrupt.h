#pragma once

#include "host/abort.h"

namespace ostrandel::cli {

// The abort signal of the command: raised by Ctrl-C (SIGINT) or SIGTERM, so that a long
// decode stops with "User abort" and leaves a finished file behind.
class interrupt_abort final : public abort_callback {
 public:
  // Installs the signal handlers.
  interrupt_abort();
  bool is_aborting() const noexcept override;
};

}  // namespace ostrandel::cli
