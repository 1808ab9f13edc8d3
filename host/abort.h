#pragma once

#include "host/exceptions.h"

namespace ostrandel {

// The caller's abort signal, lent for one call and passed on unchanged to every blocking call.
class abort_callback {
 public:
  virtual bool is_aborting() const noexcept = 0;

  void check() const {
    if (is_aborting()) throw exception_aborted();
  }

 protected:
  ~abort_callback() = default;
};

class abort_callback_none final : public abort_callback {
 public:
  bool is_aborting() const noexcept override { return false; }
};

}  // namespace ostrandel
