#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "update/http_client.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"

namespace velmora::update {

struct WindowsInstallSettings {
    std::optional<std::string> installMode;
    std::vector<std::string> installerArgs;
};

inline constexpr std::uint64_t kDefaultMaxPackageBytes = 512ull * 1024 * 1024;

// The update service's settings: the "updater" entry of the configuration,
// plus the options a caller may set in code (never set by this program).
struct UpdateSettings {
    std::vector<std::string> endpoints;  // URL texts, tried in order
    std::string pubkey;
    std::optional<WindowsInstallSettings> windows;  // read, unused on this platform
    bool dangerousInsecureTransportProtocol = false;
    bool dangerousAcceptInvalidCerts = false;
    bool dangerousAcceptInvalidHostnames = false;
    bool requireSignedVersion = false;
    bool allowDowngrades = false;

    std::vector<HttpHeader> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    bool noProxy = false;
    // Which proxy serves a URL when neither of the two above is set; unset:
    // the desktop's settings.
    ProxyLookup desktopProxy;
    std::optional<std::string> target;  // an explicit platform key
    // Decides alone whether a release is an update when set.
    std::function<bool(const Version& current, const ReleaseManifest& release)> versionComparator;
    std::function<void(CURL*)> adjustClient;
    // A package larger than this is refused (a body that never ends must not
    // exhaust memory).
    std::uint64_t maxPackageBytes = kDefaultMaxPackageBytes;
};

// Converts the "updater" entry. JSON null gives the defaults; the four
// "dangerous"/"require" flags are also read under their hyphenated spellings.
Result<UpdateSettings> parseUpdateSettings(const nlohmann::json& entry);

// Every endpoint must use https unless plain transport is explicitly allowed.
Status checkEndpointTransport(const UpdateSettings& settings);

// The request part of the settings, as the HTTP client takes it.
RequestSettings requestSettingsOf(const UpdateSettings& settings);

}  // namespace velmora::update
