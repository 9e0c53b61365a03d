#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora {

// Strict standard Base64 (RFC 4648 alphabet with "+" and "/"): canonical "="
// padding is required and the unused bits of the last symbol must be zero, so
// every byte string has exactly one accepted encoding. No whitespace is
// skipped. Errors read "Invalid symbol {byte}, offset {index}.",
// "Invalid input length: {symbols}", "Invalid last symbol {byte}, offset
// {index}." or "Invalid padding".
Result<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace velmora
