#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "update/semver.hpp"
#include "update/update_settings.hpp"

namespace velmora::update {

// The package kind this shell is made as: an install folder swapped whole.
inline constexpr const char* kBundleType = "app";
// Installed by the Debian package beside the programs.
inline constexpr const char* kDpkgMarker = "installed-by-dpkg";

// "deb" for a shell dpkg installed: the folder of `executable` holds the
// marker, root's and writable by nobody else all the way up (the rule the
// privileged step holds its helper to, so no user can make one); otherwise
// kBundleType.
std::string bundleTypeOf(const std::filesystem::path& executable);

// What the running program says about itself.
struct RunningApp {
    std::string version;     // the configured version text, e.g. "0.2.0"
    std::string os;          // "linux" here, "darwin" on macOS
    std::string arch;        // "x86_64", "aarch64"
    std::string bundleType;  // "app", "deb", ..., "unknown"
    std::filesystem::path executable;
};

// Everything a check needs besides the settings, worked out once.
struct CheckContext {
    std::string currentVersionText;
    Version currentVersion;
    std::string target;  // the target override, else the os name
    std::string os;      // the running shell's, whatever the target
    std::string arch;
    std::string bundleType;
    std::vector<std::string> platformKeys;  // tried in this order
    bool targetOverridden = false;
    std::filesystem::path extractPath;
};

// Builds an updater's context (no network). Fails with "Updater does not have
// any endpoints set." or "Failed to determine updater package extract path.".
Result<CheckContext> prepareCheck(const UpdateSettings& settings, const RunningApp& app);

// The folder an update replaces: the ".app" bundle around an executable in
// "Contents/MacOS", otherwise the executable's own folder.
Result<std::filesystem::path> extractPathFor(const std::filesystem::path& executable);

// "{os}-{arch}-{bundle}" then "{os}-{arch}", or the override alone.
std::vector<std::string> platformKeysFor(const RunningApp& app,
                                         const std::optional<std::string>& target);

}  // namespace velmora::update
