#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora::update {

// The running program as it was started: recorded at start-up, because after
// the installed folder is swapped /proc/self/exe names the old, moved file.
struct LaunchRecord {
    std::filesystem::path executable;
    std::vector<std::string> args;  // without the program itself
};

// `executable` is the program's path as read earlier (by the executable,
// before it loaded the rest of the program); null or empty: read it now.
LaunchRecord recordLaunch(int argc, char** argv, const char* executable = nullptr);

// The command that starts the installed version again.
std::vector<std::string> linuxRelaunchCommand(const LaunchRecord& launch);

// On macOS: "open -n -g bundle --args …" when the executable sits in
// bundle/Contents/MacOS, or nothing when it does not.
std::optional<std::vector<std::string>> macBundleOpenCommand(const LaunchRecord& launch);
// The fall-back: the bundle's CFBundleExecutable when its Info.plist names
// one, else the recorded executable, with the same arguments.
std::vector<std::string> macFallbackCommand(const LaunchRecord& launch,
                                            const std::optional<std::string>& infoPlist);
std::optional<std::string> bundleExecutableName(const std::string& infoPlist);

// Starts the new version, detached, then ends this process with status 0.
// When it cannot be started, writes relaunchFailedLine() to standard error
// and ends with status 1.
[[noreturn]] void relaunch(const LaunchRecord& launch);

std::string relaunchFailedLine(const Error& error);

}  // namespace velmora::update
