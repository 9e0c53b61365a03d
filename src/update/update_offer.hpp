#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "update/http_client.hpp"
#include "update/rfc3339.hpp"
#include "update/rollout.hpp"

namespace velmora::update {

// A release newer than the running one, with what the download, verification
// and installation need to act on it the way the check was made.
struct UpdateOffer {
    std::string version;         // canonical, without the manifest's leading "v"
    std::string currentVersion;  // the running version's text
    std::optional<std::string> notes;
    std::optional<DateTime> pubDate;
    std::string platformKey;
    std::string downloadUrl;
    std::string signature;  // Base64 of the minisign signature file
    nlohmann::json manifest;
    RequestSettings request;
    bool requireSignedVersion = false;
    std::uint64_t maxPackageBytes = 0;
    std::filesystem::path extractPath;
    // The running shell's own platform, which a package must be built for.
    std::string os;
    std::string arch;
    // How the running shell was installed ("deb": by dpkg), which decides
    // the kind of package it takes and how it installs it.
    std::string bundleType;
    // When the release reaches this install: the platform entry's, else the
    // manifest's; none: at once.
    std::optional<Rollout> rollout;
};

}  // namespace velmora::update
