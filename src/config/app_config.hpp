#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/access_table.hpp"
#include "config/asset_table.hpp"

namespace velmora {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageIdentity {
    std::string productName;
    std::string versionText;
    SemVer version;
    std::string identifier;
    std::string description;
    std::string packageName;
    std::string authors;
};

struct SecuritySettings {
    std::optional<std::string> contentPolicy;  // absent: no CSP header, HTML untouched
    bool freezePrototype = false;
    std::string bridgePattern = "brownfield";
    std::vector<std::string> capabilities;
};

// Where the shell may go and who it is, as set by the build.
struct PlatformSettings {
    std::string platformOrigin;
    std::string platformHost;
    std::string apiHost;
    std::string localAssetHost;
    std::string urlOpener;
    std::string osName;
    std::string archName;
    unsigned pageMemoryLimitMb = 0;  // 0: the engine's own limit
};

class ServiceSettings {
  public:
    explicit ServiceSettings(std::map<std::string, nlohmann::json> entries)
        : entries_(std::move(entries)) {}

    // JSON null for a service without an entry: every service accepts that.
    const nlohmann::json& lookup(const std::string& service) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::map<std::string, nlohmann::json> entries_;
};

// Converts a service's settings entry with `convert`; a failure names the key
// path ("plugins." + service) and carries the reader's message.
template <class T, class Convert>
Result<T> readServiceSettings(const ServiceSettings& settings, const std::string& service,
                              Convert convert) {
    Result<T> converted = convert(settings.lookup(service));
    if (!converted) {
        return fail("plugins." + service + ": " + converted.error().message);
    }
    return converted;
}

struct WindowIcon {
    std::uint32_t width = 0, height = 0;
    std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct PackagingSettings {
    std::vector<std::string> iconFiles;
};

struct AppConfig {
    PackageIdentity package;
    std::string frontendFolder;
    std::vector<std::string> windowList;  // labels of windows made from configuration: none
    SecuritySettings security;
    ServiceSettings services{{}};
    WindowIcon defaultWindowIcon;
    PackagingSettings packaging;
    PlatformSettings platform;
    // The command-access tables, built on first use: the first bridge call
    // pays for them, never a launch that is handed to the running instance.
    std::function<const CommandAccessTable&()> accessTable;
    const AssetTable* assets = nullptr;
};

// Builds the record from the compiled-in build settings. Called once.
Result<std::shared_ptr<const AppConfig>> buildAppConfig();

Result<SemVer> parsePlainVersion(std::string_view text);

}  // namespace velmora
