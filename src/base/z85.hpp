#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace velmora {

inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// ZeroMQ base-85: each 4-byte group, most significant byte first, becomes five
// characters. The input length must be a multiple of four.
Result<std::string> z85Encode(std::span<const std::uint8_t> bytes);

}  // namespace velmora
