/*
 * Works out what an update check needs from the settings and the running program's own
 * description. prepareCheck stops at the first failure, in the order endpoints, extract path,
 * version text, so its caller gets a full context or one error. extractPathFor works on the path's
 * text alone, while bundleTypeOf looks at the disk.
 */
#include "update/update_context.hpp"

#include "update/working_folders.hpp"

namespace velmora::update {

Result<std::filesystem::path> extractPathFor(const std::filesystem::path& executable) {
    auto failure = [] { return fail("Failed to determine updater package extract path."); };
    // A path that is only a root, or a bare name, has no parent folder.
    if (!executable.has_relative_path() || !executable.has_parent_path())
        return failure();
    std::filesystem::path folder = executable.parent_path();
    // "/Applications/X.app/Contents/MacOS/x" has the folder ".../Contents/MacOS", and two parents
    // up is "/Applications/X.app"; "/opt/x/x" has no such part and gives "/opt/x".
    if (folder.native().find("Contents/MacOS") == std::string::npos)
        return folder;
    std::filesystem::path contents = folder.parent_path();
    // The parent of a root is that root and the parent of a single name is empty, so both tests
    // are needed to notice that the path has run out.
    if (contents.empty() || contents == folder)
        return failure();
    std::filesystem::path bundle = contents.parent_path();
    if (bundle.empty() || bundle == contents)
        return failure();
    return bundle;
}

std::string bundleTypeOf(const std::filesystem::path& executable) {
    return checkPrivilegedHelper(executable.parent_path() / kDpkgMarker, 0) ? "deb" : kBundleType;
}

std::vector<std::string> platformKeysFor(const RunningApp& app,
                                         const std::optional<std::string>& target) {
    if (target)
        return {*target};
    // "linux", "x86_64" and "deb" give "linux-x86_64-deb" first and the plain "linux-x86_64" as
    // the fallback.
    std::string base = app.os + "-" + app.arch;
    return {base + "-" + app.bundleType, base};
}

Result<CheckContext> prepareCheck(const UpdateSettings& settings, const RunningApp& app) {
    if (settings.endpoints.empty())
        return fail("Updater does not have any endpoints set.");
    auto extractPath = extractPathFor(app.executable);
    if (!extractPath)
        return std::unexpected(extractPath.error());
    auto current = parseVersion(app.version);
    if (!current)
        return fail("invalid current version: " + current.error().message);
    return CheckContext{
        .currentVersionText = app.version,
        .currentVersion = *current,
        .target = settings.target.value_or(app.os),
        .os = app.os,
        .arch = app.arch,
        .bundleType = app.bundleType,
        .platformKeys = platformKeysFor(app, settings.target),
        .targetOverridden = settings.target.has_value(),
        .extractPath = *extractPath,
    };
}

}  // namespace velmora::update
