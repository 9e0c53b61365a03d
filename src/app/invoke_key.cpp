/*
 * Draws random bytes and encodes them; 16 divides by 4, as Z85 requires.
 */
#include "app/invoke_key.hpp"

#include "base/random.hpp"
#include "base/z85.hpp"

namespace velmora::app {

Result<std::string> makeInvokeKey() {
    auto bytes = randomBytes(16);
    if (!bytes)
        return std::unexpected(bytes.error());
    return z85Encode(*bytes);
}

}  // namespace velmora::app
