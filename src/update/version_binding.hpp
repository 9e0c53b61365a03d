#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::update {

// The text after "version:" in the first tab-separated field that starts
// with it, if there is one.
std::optional<std::string_view> signedVersionField(std::string_view trustedComment);

// The text after "file:" in the first such field of a trusted comment.
std::optional<std::string_view> signedFileField(std::string_view trustedComment);

// The platform a package's file name carries, as the release tool names
// packages ("velmora-ft-0.3.0-linux-x86_64.tar.gz" -> "linux-x86_64"); none
// when the name carries none.
std::optional<std::string> platformOfPackageName(std::string_view name);

// A signature whose "file:" names a package for another platform than
// `os`-`arch` is refused: the signature binds only the version, so a valid
// one made for another machine's package must not install here. A name
// without a platform, or no "file:" at all, binds nothing.
[[nodiscard]] Status checkSignedPlatform(std::string_view trustedComment, std::string_view os,
                                         std::string_view arch);

// Two version texts name the same version: equal as semantic versions (a
// leading "v" aside), or, where either is not one, equal as text.
bool sameVersion(std::string_view one, std::string_view other);

// The first tab-separated "version:" field of a verified trusted comment must
// name the announced version. Without such a field the signature binds no
// version, which is accepted unless `requireSignedVersion` is set.
[[nodiscard]] Status checkSignedVersion(std::string_view trustedComment,
                                        std::string_view announcedVersion,
                                        bool requireSignedVersion);

}  // namespace velmora::update
