// Errors of the server layer.
#pragma once

#include "support/errors.hpp"

namespace tavrel_common::localserver {

// A peer that stopped sending or reading for longer than the server waits.
using RequestTimeout = support::TimeoutError;

}  // namespace tavrel_common::localserver
