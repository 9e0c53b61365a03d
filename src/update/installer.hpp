#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shell/privileged_runner.hpp"
#include "update/durable.hpp"
#include "update/unpack_limits.hpp"

namespace velmora::update {

struct InstallEnvironment {
    std::filesystem::path tempDir;      // the system's temporary folder
    std::filesystem::path homeDir;      // where a rescued bundle goes last
    std::filesystem::path swapProgram;  // our helper for the privileged step
    // What that helper verifies the package against again: the offer's
    // signature (Base64 of the minisign file) and announced version.
    std::string signature;
    std::string announcedVersion;
    shell::PrivilegedRunner* privileged = nullptr;
    // Who must own `swapProgram` before it is run with administrator rights.
    uid_t helperOwner = 0;
    UnpackLimits limits = compiledUnpackLimits();
    FlushMode flush = FlushMode::EachFile;
    std::filesystem::path lockFile;  // held for the whole installation
    // Where the user stages a package only to check it (a system-wide
    // install) when the temporary folder does not let programs run (a
    // noexec mount): folders of the user's own, first to last.
    std::vector<std::filesystem::path> checkFolders;
    // Judges the staged tree on disk before anything is exchanged (the new
    // version's start-up check); a failure ends the installation with its
    // text and removes the staging. None: no check.
    std::function<Status(const std::filesystem::path& staged)> checkStaged;
    // The file-system calls the installer's fall-backs depend on; tests
    // replace them to make one fail. Each returns 0 or an errno value.
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

// The real system calls, the system's temporary folder and $HOME.
InstallEnvironment systemInstallEnvironment(shell::PrivilegedRunner& privileged,
                                            std::filesystem::path swapProgram);

// "Velmora FT.app" -> "Velmora FT (previous version).app"
std::string rescueName(const std::filesystem::path& bundle);

// Replaces the folder at `bundle` with the package's contents: under the
// update lock, remove what interrupted runs left, unpack into a private
// staging folder on the same file system, put it on disk, let checkStaged
// judge it, swap atomically, fall back to two renames. Where the user may not
// change the bundle's folder, the staging folder only verifies the package
// (it may then sit on any file system) and the privileged step installs the
// package itself. Working folders are removed whatever happens; a failure
// leaves the old bundle in place or names where it was put.
Status installPackage(std::span<const std::uint8_t> package, const std::filesystem::path& bundle,
                      const InstallEnvironment& env);

// A shell dpkg installed takes only its Debian package, and only dpkg
// changes its files: the package must be velmora-ft for `arch` at the
// announced version; its program, unpacked privately, passes checkStaged;
// then the privileged step gets the package itself, verifies it again with
// its own key and rules and hands exactly those bytes to dpkg.
Status installDebianPackage(std::span<const std::uint8_t> package, std::string_view arch,
                            const InstallEnvironment& env);

}  // namespace velmora::update
