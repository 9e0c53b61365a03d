#pragma once

#include <string>

#include "base/error.hpp"

namespace velmora::app {

// 16 bytes from the kernel's entropy source, Z85-encoded: 20 characters, new
// for every run. Every bridge call must carry it.
Result<std::string> makeInvokeKey();

}  // namespace velmora::app
