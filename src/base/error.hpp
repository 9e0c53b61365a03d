#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmora {

// The text an error carries is the text the user, the page or standard error
// will see, so it is built once, where the failure is understood best.
struct Error {
    std::string message;
    // The network failed (no route, no name, refused, reset, time-out): the
    // same step may succeed once the network is back.
    bool network = false;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace velmora
