/*
 * Compares what a signature's trusted comment says about a package with what the caller expects.
 * The comment is read as tab-separated fields, and the file name found in it is taken apart for
 * the package's kind and platform. checkSignedPackage holds these to a PackageRule, and to the
 * installed version where root installs; checkSignedVersion holds the signed version to the
 * announced one. Neither verifies the signature itself, so the comment must come from one already
 * verified.
 */
#include "update/version_binding.hpp"

#include <optional>
#include <string>

#include "update/semver.hpp"

namespace velmora::update {
namespace {

// In "file:a.deb<tab>version:1.0" the prefix "version:" skips the first field and yields "1.0". A
// field with nothing after its prefix yields an empty view, not nullopt. The result points into
// `comment` and must not outlive its text.
std::optional<std::string_view> signedField(std::string_view comment, std::string_view prefix) {
    while (true) {
        std::size_t tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        if (field.starts_with(prefix))
            return field.substr(prefix.size());
        if (tab == std::string_view::npos)
            return std::nullopt;
        // A tab at the very end leaves an empty field, which matches no prefix and ends the search
        // on the next round.
        comment.remove_prefix(tab + 1);
    }
}

}  // namespace

std::string_view archOfDebianArch(std::string_view debian) {
    if (debian == "amd64")
        return "x86_64";
    if (debian == "arm64")
        return "aarch64";
    return debian;
}

std::optional<std::string_view> signedVersionField(std::string_view comment) {
    return signedField(comment, "version:");
}

std::optional<std::string_view> signedFileField(std::string_view comment) {
    return signedField(comment, "file:");
}

namespace {

constexpr std::string_view kTarSuffixes[] = {".tar.gz", ".tgz"};
constexpr std::string_view kInstallSuffix = "-install";

std::string describe(PackageKind kind) {
    switch (kind) {
        case PackageKind::Update:
            return "an update package";
        case PackageKind::Install:
            return "an install bundle";
        case PackageKind::Deb:
            return "a Debian package";
    }
    return "a package";
}

}  // namespace

// checkSignedPackage compares these texts with the signed "kind:" field, so changing one would
// make signatures already issued with it fail.
std::string_view kindName(PackageKind kind) {
    switch (kind) {
        case PackageKind::Update:
            return "update";
        case PackageKind::Install:
            return "install";
        case PackageKind::Deb:
            return "deb";
    }
    return "";
}

std::optional<PackageKind> kindOfPackageName(std::string_view name) {
    if (name.ends_with(".deb"))
        return PackageKind::Deb;
    // The archive suffix has to go first, as "-install" is then at the end: "a-install.tgz" is an
    // install bundle. Any other name with such a suffix counts as an update package.
    for (std::string_view suffix : kTarSuffixes) {
        if (name.ends_with(suffix)) {
            name.remove_suffix(suffix.size());
            return name.ends_with(kInstallSuffix) ? PackageKind::Install : PackageKind::Update;
        }
    }
    return std::nullopt;
}

std::optional<std::string> platformOfPackageName(std::string_view name) {
    if (name.ends_with(".deb")) {
        // package_version_architecture.deb
        name.remove_suffix(4);
        auto underscore = name.rfind('_');
        // The first and last underscore must differ, so that a name, a version and an architecture
        // are all there. "velmora-ft_0.3.0_amd64" passes and gives "linux-x86_64", while
        // "velmora-ft_amd64" has a single underscore and gives none.
        if (underscore == std::string_view::npos || underscore + 1 == name.size() ||
            name.find('_') == underscore)
            return std::nullopt;
        return "linux-" + std::string(archOfDebianArch(name.substr(underscore + 1)));
    }
    for (std::string_view suffix : kTarSuffixes) {
        if (!name.ends_with(suffix))
            continue;
        name.remove_suffix(suffix.size());
        if (name.ends_with(kInstallSuffix))
            name.remove_suffix(kInstallSuffix.size());
        // In "velmora-ft-0.3.0-linux-x86_64" the last dash precedes "x86_64" and the one before it
        // precedes "linux"; dashes further left do not matter.
        auto archDash = name.rfind('-');
        if (archDash == std::string_view::npos || archDash == 0 || archDash + 1 == name.size())
            return std::nullopt;
        // archDash is at least 1 here, so the subtraction cannot wrap. Without an earlier dash the
        // system name starts at 0, as in "linux-x86_64.tgz".
        auto osDash = name.rfind('-', archDash - 1);
        std::string_view os =
            name.substr(osDash == std::string_view::npos ? 0 : osDash + 1,
                        archDash - (osDash == std::string_view::npos ? 0 : osDash + 1));
        // This keeps other dashed names from passing as platforms: "notes-1.tgz" would otherwise
        // give "notes-1". The architecture is taken as it stands.
        if (os != "linux" && os != "darwin" && os != "windows")
            return std::nullopt;
        return std::string(os) + "-" + std::string(name.substr(archDash + 1));
    }
    return std::nullopt;
}

Status checkSignedPackage(std::string_view trustedComment, const PackageRule& rule) {
    const std::string wanted = describe(rule.kind);
    const std::string here = std::string(rule.os) + "-" + std::string(rule.arch);
    // An installed version in the rule marks an install by root, which turns missing fields from
    // accepted into refused further down.
    const bool asRoot = rule.installedVersion.has_value();
    auto kind = signedField(trustedComment, "kind:");
    auto file = signedFileField(trustedComment);

    if (kind && *kind != kindName(rule.kind)) {
        std::string what = "kind:" + std::string(*kind);
        // Only the message depends on this: a known kind reads "a Debian package (kind:deb)", an
        // unknown one stays as signed. It is refused either way.
        for (auto k : {PackageKind::Update, PackageKind::Install, PackageKind::Deb}) {
            if (*kind == kindName(k))
                what = describe(k) + " (" + what + ")";
        }
        return fail("the package was signed as " + what + ", not as " + wanted);
    }
    // Signatures made before the kind field existed tell the kind by the
    // file's name only; a kind that was never signed without it must say so.
    auto named = file ? kindOfPackageName(*file) : std::nullopt;
    // The name is checked even when the kind field matched, so "kind:update" beside a ".deb" file
    // name is refused too.
    if (named && *named != rule.kind)
        return fail("the package was signed as " + std::string(*file) + ", " + describe(*named) +
                    ", not as " + wanted);
    // With neither field, an update package passes for an ordinary user but not for root, and a
    // Debian package passes for nobody. For root, a file name of the right kind makes up for the
    // missing field.
    if (!kind && (rule.kind == PackageKind::Deb || (asRoot && !named)))
        return fail("the package's signature does not say it is " + wanted +
                    (file ? " (signed as " + std::string(*file) + ")" : std::string()));

    auto platform = file ? platformOfPackageName(*file) : std::nullopt;
    // A name without a recognisable platform is let through here and stopped below only for root.
    if (platform && *platform != here)
        return fail("the package was signed as " + std::string(*file) + ", a package for " +
                    *platform + ", but this shell runs on " + here);
    if (!asRoot)
        return {};

    // Root installs only what names its platform and a newer version.
    if (!platform)
        return fail("the package's signature does not name a package for " + here +
                    (file ? " (signed as " + std::string(*file) + ")" : std::string()));
    auto signedText = signedVersionField(trustedComment);
    if (!signedText)
        return fail(
            "the package's signature does not name its version, so it cannot be shown to "
            "be newer than the installed " +
            std::string(*rule.installedVersion));
    auto offered = parseVersion(stripVersionPrefix(*signedText));
    auto installed = parseVersion(stripVersionPrefix(*rule.installedVersion));
    if (!offered || !installed)
        return fail("cannot tell whether version " + std::string(*signedText) +
                    " is newer than the installed " + std::string(*rule.installedVersion));
    // Equal versions are refused as well: with 0.3.0 installed, a signed "v0.3.0" loses its
    // prefix, compares as 0 and fails. Root thus installs neither the same version again nor an
    // older one.
    if (compareVersions(*offered, *installed) <= 0)
        return fail("version " + std::string(*signedText) +
                    " is not newer than the installed version " +
                    std::string(*rule.installedVersion));
    return {};
}

bool sameVersion(std::string_view one, std::string_view other) {
    auto first = parseVersion(stripVersionPrefix(one));
    auto second = parseVersion(stripVersionPrefix(other));
    if (first && second)
        return *first == *second;
    // The fallback compares the texts as given, prefix included, so "vnightly" and "nightly" are
    // different versions.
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
    // `requireSignedVersion` matters only for a missing field; a signed version that differs from
    // the announced one fails whatever the flag says.
    if (sameVersion(*signedText, announcedVersion))
        return {};
    return fail("The update was signed for version " + std::string(*signedText) +
                " but the update endpoint announced version " + std::string(announcedVersion) +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
}

}  // namespace velmora::update
