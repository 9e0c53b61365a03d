#include "update/version_binding.hpp"

#include <optional>
#include <string>

#include "update/semver.hpp"

namespace velmora::update {
namespace {

std::optional<std::string_view> signedField(std::string_view comment, std::string_view prefix) {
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

}  // namespace

std::optional<std::string_view> signedVersionField(std::string_view comment) {
    return signedField(comment, "version:");
}

std::optional<std::string_view> signedFileField(std::string_view comment) {
    return signedField(comment, "file:");
}

std::optional<std::string> platformOfPackageName(std::string_view name) {
    for (std::string_view suffix : {".tar.gz", ".tgz"}) {
        if (!name.ends_with(suffix))
            continue;
        name.remove_suffix(suffix.size());
        auto archDash = name.rfind('-');
        if (archDash == std::string_view::npos || archDash == 0 || archDash + 1 == name.size())
            return std::nullopt;
        auto osDash = name.rfind('-', archDash - 1);
        std::string_view os =
            name.substr(osDash == std::string_view::npos ? 0 : osDash + 1,
                        archDash - (osDash == std::string_view::npos ? 0 : osDash + 1));
        if (os != "linux" && os != "darwin" && os != "windows")
            return std::nullopt;
        return std::string(os) + "-" + std::string(name.substr(archDash + 1));
    }
    return std::nullopt;
}

Status checkSignedPlatform(std::string_view trustedComment, std::string_view os,
                           std::string_view arch) {
    auto file = signedFileField(trustedComment);
    if (!file)
        return {};
    auto platform = platformOfPackageName(*file);
    const std::string here = std::string(os) + "-" + std::string(arch);
    if (!platform || *platform == here)
        return {};
    return fail("the package was signed as " + std::string(*file) + ", a package for " + *platform +
                ", but this shell runs on " + here);
}

bool sameVersion(std::string_view one, std::string_view other) {
    auto first = parseVersion(stripVersionPrefix(one));
    auto second = parseVersion(stripVersionPrefix(other));
    if (first && second)
        return *first == *second;
    return one == other;
}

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
