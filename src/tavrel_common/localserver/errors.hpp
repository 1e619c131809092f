// Errors of the server layer.
#pragma once

#include <string>

#include "support/errors.hpp"

namespace tavrel_common::localserver {

// A peer that stopped sending or reading for longer than the server waits.
class RequestTimeout : public support::OSError {
 public:
  explicit RequestTimeout(const std::string& message) : OSError("TimeoutError", message) {}
};

}  // namespace tavrel_common::localserver
