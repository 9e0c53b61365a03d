#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora {

// A URL as the one parser of the program reads it (RFC 3986, GLib's GUri).
struct Url {
    std::string scheme;               // lower case
    std::optional<std::string> host;  // lower case; none when the URL has no authority
    int port = -1;
    std::string path;
    std::string text;  // the whole URL in the parser's normal form
};

// A failure carries the parser's own message.
Result<Url> parseUrl(std::string_view text);

}  // namespace velmora
