// What a fetched release means for the running version: no network here, so
// the window process decides while the fetch itself runs elsewhere.
#include "update/update_check.hpp"

namespace velmora::update {

// The rules are tried from strongest to weakest, and the first that applies decides alone. With
// 0.3.0 running and 0.2.0 released, the default rule says no and allowDowngrades says yes; an
// equal version is refused by both.
bool isUpdate(const UpdateSettings& settings, const Version& current,
              const ReleaseManifest& release) {
    if (settings.versionComparator)
        return settings.versionComparator(current, release);
    if (settings.allowDowngrades)
        return release.version != current;
    return compareVersions(release.version, current) > 0;
}

Result<CheckOutcome> offerFor(const UpdateSettings& settings, const CheckContext& context,
                              ReleaseManifest manifest) {
    // No update is a successful, empty outcome. It is settled before the platform is chosen, so an
    // old release without an entry for this platform is not reported as an error.
    if (!isUpdate(settings, context.currentVersion, manifest))
        return CheckOutcome{};
    auto chosen = selectPlatform(manifest, context.platformKeys, context.targetOverridden);
    if (!chosen)
        return std::unexpected(chosen.error());

    // The initialisers run in the order written. The move empties only manifest.json, so
    // manifest.rollout can still be read for the last field.
    return UpdateOffer{
        .version = toString(manifest.version),
        .currentVersion = context.currentVersionText,
        .notes = manifest.notes,
        .pubDate = manifest.pubDate,
        .platformKey = chosen->first,
        .downloadUrl = chosen->second.url,
        .signature = chosen->second.signature,
        .manifest = std::move(manifest.json),
        .request = requestSettingsOf(settings),
        .requireSignedVersion = settings.requireSignedVersion,
        .maxPackageBytes = settings.maxPackageBytes,
        .extractPath = context.extractPath,
        .os = context.os,
        .arch = context.arch,
        .bundleType = context.bundleType,
        .rollout = chosen->second.rollout ? chosen->second.rollout : manifest.rollout,
    };
}

}  // namespace velmora::update
