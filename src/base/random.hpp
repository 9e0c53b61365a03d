#pragma once

#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace velmora {

// Bytes from the kernel's entropy source (getrandom), never a user-space PRNG.
Result<std::vector<std::uint8_t>> randomBytes(std::size_t count);

// `count` characters from [A-Za-z0-9], for names of working folders.
Result<std::string> randomAlnum(std::size_t count);

}  // namespace velmora
