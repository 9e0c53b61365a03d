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

// Debian names the two architectures the shell is built for its own way
// ("amd64" -> "x86_64"); any other name is returned as it is.
std::string_view archOfDebianArch(std::string_view debian);

// The platform a package's file name carries, as the release tool names
// packages ("velmora-ft-0.3.0-linux-x86_64.tar.gz" -> "linux-x86_64", the
// install bundle "velmora-ft-0.3.0-linux-x86_64-install.tar.gz" and a Debian
// package "velmora-ft_0.3.0_amd64.deb" alike); none when the name carries
// none.
std::optional<std::string> platformOfPackageName(std::string_view name);

// The signed files of a release. A signature names its file's kind in a
// "kind:" field of the trusted comment (kind:update, kind:install,
// kind:deb), beside "file:" and "version:".
enum class PackageKind { Update, Install, Deb };

// "update", "install", "deb": the text of the "kind:" field.
std::string_view kindName(PackageKind kind);

// The kind a release file's name tells (".deb", "...-install.tar.gz",
// "....tar.gz"), if any.
std::optional<PackageKind> kindOfPackageName(std::string_view name);

// What a caller accepts of a verified signature's trusted comment.
struct PackageRule {
    PackageKind kind = PackageKind::Update;
    std::string_view os;    // "linux"
    std::string_view arch;  // "x86_64"
    // Set where root installs: the version installed now. The signature must
    // then name its version, newer than this one, and its file by the name
    // of a `kind` file for `os`-`arch`; nothing unnamed passes.
    std::optional<std::string_view> installedVersion;
};

// Refuses a package signed as another kind than `rule.kind` (by its "kind:"
// field or, for signatures made before that field, by the signed file's
// name) or for another platform. A signature that names neither kind nor
// file binds neither, unless the rule is root's or the kind is one that was
// never signed without the field (deb). Each refusal says what was signed.
[[nodiscard]] Status checkSignedPackage(std::string_view trustedComment, const PackageRule& rule);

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
