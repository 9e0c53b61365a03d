#pragma once

#include <string>
#include <string_view>

#include "update/update_context.hpp"

namespace velmora::update {

// Fills "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// into an endpoint, in their percent-encoded spelling first (a URL parser
// writes braces in a path that way), then literally.
std::string substitutePlaceholders(std::string_view endpoint, const CheckContext& context);

// Control characters, DEL, "+" and every non-ASCII byte become %XX.
std::string percentEncodeVersion(std::string_view version);

}  // namespace velmora::update
