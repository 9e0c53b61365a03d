#pragma once

#include <string_view>

namespace velmora {

struct GlobOptions {
    // A "." at the start of the text or after a "/" must be matched by a
    // literal "." in the pattern, never by a wildcard.
    bool requireLiteralLeadingDot = false;
};

// Shell-style wildcard match over the whole text: "*" any run of characters
// ("/" included), "?" one character, "[abc]", "[a-z]", "[!abc]" one
// character of a set, "\\x" a literal x. An unterminated "[" is literal.
bool globMatch(std::string_view pattern, std::string_view text, GlobOptions options = {});

}  // namespace velmora
