/*
 * Turns the launch recorded at start-up into a command that starts the program again with the same
 * arguments. The record has to be taken before the installed folder is swapped; the command
 * builders only read it. relaunch() spawns the Linux command and ends the process either way,
 * while the macOS builders just return theirs to the caller.
 */
#include "update/relaunch.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/process.hpp"

namespace velmora::update {

namespace fs = std::filesystem;

LaunchRecord recordLaunch(int argc, char** argv, const char* executable) {
    LaunchRecord record;
    std::error_code ec;
    if (executable && *executable)
        record.executable = executable;
    else
        record.executable = fs::read_symlink("/proc/self/exe", ec);
    // ec is set only when reading the link failed, so a path passed in never gets replaced by
    // argv[0].
    if (ec && argc > 0)
        record.executable = fs::absolute(argv[0], ec);
    for (int i = 1; i < argc; ++i)
        record.args.emplace_back(argv[i]);
    return record;
}

std::vector<std::string> linuxRelaunchCommand(const LaunchRecord& launch) {
    std::vector<std::string> argv{launch.executable.string()};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

std::optional<std::vector<std::string>> macBundleOpenCommand(const LaunchRecord& launch) {
    fs::path folder = launch.executable.parent_path();
    // /Applications/X.app/Contents/MacOS/x passes, and two more parents up from MacOS give
    // /Applications/X.app.
    if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents") {
        return std::nullopt;
    }
    std::vector<std::string> argv{"/usr/bin/open", "-n", "-g",
                                  folder.parent_path().parent_path().string(), "--args"};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

std::optional<std::string> bundleExecutableName(const std::string& plist) {
    auto key = plist.find("<key>CFBundleExecutable</key>");
    if (key == std::string::npos)
        return std::nullopt;
    auto open = plist.find("<string>", key);
    // With no opening tag the search starts at npos and finds nothing, so the test below covers
    // both.
    auto close = plist.find("</string>", open);
    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;
    // Only the element that directly follows the key belongs to it.
    auto between = plist.substr(key + 29, open - key - 29);
    // The key element is 29 characters long, so this text starts right after it.
    if (between.find_first_not_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    std::string name = plist.substr(open + 8, close - open - 8);
    // A slash could lead out of the executable's folder, since macFallbackCommand() joins this
    // name to it.
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    return name;
}

std::vector<std::string> macFallbackCommand(const LaunchRecord& launch,
                                            const std::optional<std::string>& infoPlist) {
    fs::path program = launch.executable;
    if (infoPlist) {
        if (auto name = bundleExecutableName(*infoPlist))
            program = program.parent_path() / *name;
    }
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

std::string relaunchFailedLine(const Error& error) {
    return "atualização: the new version could not be started: " + error.message + "\n";
}

void relaunch(const LaunchRecord& launch) {
    auto started = spawnDetached(linuxRelaunchCommand(launch));
    if (!started) {
        // Said, not swallowed: the user is left with no window otherwise.
        std::string line = relaunchFailedLine(started.error());
        // Written straight to the descriptor, because _Exit flushes no stdio buffers and runs no
        // destructors.
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
        std::_Exit(1);
    }
    std::_Exit(0);
}

}  // namespace velmora::update
