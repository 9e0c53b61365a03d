#pragma once

#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

// The text after "version:" in the first tab-separated field that starts
// with it, if there is one.
std::optional<std::string_view> signedVersionField(std::string_view trustedComment);

// The first tab-separated "version:" field of a verified trusted comment must
// name the announced version. Without such a field the signature binds no
// version, which is accepted unless `requireSignedVersion` is set.
[[nodiscard]] Status checkSignedVersion(std::string_view trustedComment,
                                        std::string_view announcedVersion,
                                        bool requireSignedVersion);

}  // namespace velmora::update
