#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "update/rfc3339.hpp"
#include "update/rollout.hpp"
#include "update/semver.hpp"

namespace velmora::update {

struct PlatformEntry {
    std::string url;
    std::string signature;
    std::optional<Rollout> rollout;  // this platform's own; wins over the manifest's
};

// The release JSON an update endpoint answers with.
struct ReleaseManifest {
    Version version;  // leading "v" characters already stripped
    std::optional<std::string> notes;
    std::optional<DateTime> pubDate;
    // The static form lists an entry per platform key; the dynamic form has
    // no "platforms" and its one entry serves every key.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    PlatformEntry entry;  // dynamic form only
    std::optional<Rollout> rollout;
    nlohmann::json json;
};

// A parsed JSON body plus the first key repeated inside one of the objects
// the manifest is read from (the top level, "platforms" and its entries).
// A repeat is not a JSON error but a manifest error, so it is carried along.
struct ManifestDocument {
    nlohmann::json json;
    std::optional<std::string> duplicateKey;
};

// Fails only on text that is not JSON, with the JSON reader's message.
Result<ManifestDocument> parseManifestDocument(std::span<const std::uint8_t> body);

// Reads the document as a release manifest, with the error texts of the
// update protocol ("missing field `version`", "duplicate field `{}`", ...).
Result<ReleaseManifest> readManifest(const ManifestDocument& document);

// The first of `keys` that the manifest has an entry for. `overridden` says
// that `keys` is a target override given by the settings, which changes the
// text of the not-found error.
Result<std::pair<std::string, PlatformEntry>> selectPlatform(const ReleaseManifest& manifest,
                                                             const std::vector<std::string>& keys,
                                                             bool overridden);

}  // namespace velmora::update
