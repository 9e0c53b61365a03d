/*
 * Assembles the program's settings into one shared, read-only AppConfig from build settings, fixed
 * texts, icon pixels and embedded assets. The version is parsed early, and text that does not
 * parse is the one error handed back to the caller. ServiceSettings keeps JSON by service name and
 * is filled here for the updater alone.
 */
#include "config/app_config.hpp"

#include <charconv>

#include "velmora/build_settings.hpp"

namespace velmora {
namespace generated {
extern const std::uint32_t kIconWidth;
extern const std::uint32_t kIconHeight;
extern const std::uint8_t kIconRgba[];
}  // namespace generated

const nlohmann::json& ServiceSettings::lookup(const std::string& service) const {
    // A default-constructed json is null. It is static so that a reference to it stays valid when
    // a service has no entry.
    static const nlohmann::json null;
    auto it = entries_.find(service);
    return it == entries_.end() ? null : it->second;
}

Result<SemVer> parsePlainVersion(std::string_view text) {
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = text.find('.', pos);
        if (i == 2)
            end = text.size();
        if (end == std::string_view::npos)
            return fail("invalid version: " + std::string(text));
        std::string_view part = text.substr(pos, end - pos);
        // A lone zero is fine but a leading one is not: "1.0.3" passes and "1.02.3" fails.
        if (part.empty() || (part.size() > 1 && part[0] == '0')) {
            return fail("invalid version: " + std::string(text));
        }
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        if (ec != std::errc() || ptr != part.data() + part.size()) {
            return fail("invalid version: " + std::string(text));
        }
        pos = end + 1;
    }
    return v;
}

Result<std::shared_ptr<const AppConfig>> buildAppConfig() {
    auto config = std::make_shared<AppConfig>();
    auto& pkg = config->package;
    pkg.productName = "Velmora FT";
    pkg.versionText = std::string(build::version);
    auto version = parsePlainVersion(build::version);
    if (!version)
        return std::unexpected(version.error());
    pkg.version = *version;
    pkg.identifier = std::string(build::identifier);
    pkg.description = "Velmora FT: plataforma de trade para computador";
    pkg.packageName = "velmora-desktop";

    config->frontendFolder = "../splash";

    nlohmann::json updater = {
        {"endpoints", nlohmann::json::array({std::string(build::updateEndpoint)})},
        {"pubkey", std::string(build::updatePubkey)},
        {"windows", {{"installMode", "passive"}}},
    };
    // The optional keys are added only when their build setting is on; otherwise they are absent,
    // not false.
    if (build::updateInsecureTransport)
        updater["dangerousInsecureTransportProtocol"] = true;
    // The release tool binds every signature to its version: without the
    // binding, a hostile server could replay an old signed package as new.
    if (build::updateRequireSignedVersion)
        updater["requireSignedVersion"] = true;
    // The updater object is moved away here, so further keys must be set before this line.
    config->services = ServiceSettings({{"updater", std::move(updater)}});

    // The pixels take four bytes each, so 32 by 32 makes 4096. Widening the width to size_t first
    // keeps the product from wrapping at 32 bits where size_t is larger.
    config->defaultWindowIcon = {
        generated::kIconWidth,
        generated::kIconHeight,
        {generated::kIconRgba, std::size_t{generated::kIconWidth} * generated::kIconHeight * 4}};
    config->packaging.iconFiles = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                   "icons/icon.icns", "icons/icon.ico"};
    config->platform = {
        .platformOrigin = std::string(build::platformOrigin),
        .platformHost = std::string(build::platformHost),
        .apiHost = std::string(build::apiHost),
        .localAssetHost = std::string(build::localAssetHost),
        .urlOpener = std::string(build::urlOpener),
        .osName = std::string(build::osName),
        .archName = std::string(build::archName),
        .pageMemoryLimitMb = build::pageMemoryLimitMb,
    };
    // This stores the function, not its result, so the table is built when someone first calls it.
    config->accessTable = compiledAccessTable;
    config->assets = &embeddedAssets();
    // From here on the config is shared as const, so all fields must be set before this point.
    return std::shared_ptr<const AppConfig>(std::move(config));
}

}  // namespace velmora
