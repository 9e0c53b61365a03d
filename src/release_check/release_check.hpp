#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::release_check {

// The shell being judged: its "updater" settings entry, its version and its
// platform, as a running shell would carry them.
struct ShellUnderCheck {
    nlohmann::json updater;
    std::string version;
    std::string os;
    std::string arch;
    std::string bundleType = "app";  // "deb": installed from the Debian package
    std::filesystem::path tempRoot;  // where the package is unpacked, privately
};

struct StepResult {
    std::string name;
    bool ok = false;
    std::string detail;
    nlohmann::json facts = nlohmann::json::object();
};

enum class Verdict {
    Installs,  // the shell would install the release
    NoUpdate,  // the shell sees nothing to install and says nothing
    Refused,   // the shell would fail, or install a release that cannot start
};

struct CheckReport {
    std::vector<StepResult> steps;
    Verdict verdict = Verdict::Refused;
    std::string summary;
    // The line the shell writes to standard error (without the line feed);
    // none when it writes nothing.
    std::optional<std::string> shellLine;
};

// Runs the shell's own update steps against the endpoint, stopping at the
// first that fails: settings, manifest, offer, download, signature, unpack
// (into a private folder, removed again as the last step). Nothing is
// installed and nothing unpacked is run.
CheckReport runReleaseCheck(const ShellUnderCheck& shell);

}  // namespace velmora::release_check
