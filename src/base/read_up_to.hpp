#pragma once

#include <cstddef>
#include <expected>

namespace velmora {

// Reads until `size` bytes are in or the file ends, going on after an
// interrupted read. Gives the number of bytes read, or the errno that stopped it.
[[nodiscard]] std::expected<std::size_t, int> readUpTo(int fd, void* buffer, std::size_t size);

}  // namespace velmora
