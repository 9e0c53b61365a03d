#include "update/version_binding.hpp"

#include <optional>
#include <string>

#include "update/semver.hpp"

namespace velmora::update {
std::optional<std::string_view> signedVersionField(std::string_view comment) {
    constexpr std::string_view prefix = "version:";
    while (true) {
        std::size_t tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        if (field.starts_with(prefix))
            return field.substr(prefix.size());
        if (tab == std::string_view::npos)
            return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

namespace {

bool sameVersion(std::string_view signedText, std::string_view announcedText) {
    auto signedVersion = parseVersion(stripVersionPrefix(signedText));
    auto announced = parseVersion(stripVersionPrefix(announcedText));
    if (signedVersion && announced)
        return *signedVersion == *announced;
    return signedText == announcedText;
}

}  // namespace

Status checkSignedVersion(std::string_view trustedComment, std::string_view announcedVersion,
                          bool requireSignedVersion) {
    auto signedText = signedVersionField(trustedComment);
    if (!signedText) {
        if (!requireSignedVersion)
            return {};
        return fail(
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
    }
    if (sameVersion(*signedText, announcedVersion))
        return {};
    return fail("The update was signed for version " + std::string(*signedText) +
                " but the update endpoint announced version " + std::string(announcedVersion) +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
}

}  // namespace velmora::update
