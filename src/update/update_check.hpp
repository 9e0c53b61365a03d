#pragma once

#include <optional>

#include "base/error.hpp"
#include "update/update_context.hpp"
#include "update/update_offer.hpp"
#include "update/update_settings.hpp"

namespace velmora::update {

// No value: no update (the endpoint answered 204, or the release is not one).
using CheckOutcome = std::optional<UpdateOffer>;

// What the endpoints answered: the first release JSON read, or nothing when
// an endpoint answered 204, with the URL that gave it.
struct FetchedManifest {
    std::optional<ReleaseManifest> manifest;
    std::string endpoint;
};

// Asks the endpoints in order for the release JSON. A plain blocking call: it
// runs on the caller's thread and, with no time-out set, waits as long as a
// server keeps the connection open, holding that thread and nothing else.
Result<FetchedManifest> fetchManifest(const UpdateSettings& settings, const CheckContext& context);

// Decides whether the release is an update and picks this platform's entry.
Result<CheckOutcome> offerFor(const UpdateSettings& settings, const CheckContext& context,
                              ReleaseManifest manifest);

// The two above, in that order: the whole check.
Result<CheckOutcome> check(const UpdateSettings& settings, const CheckContext& context);

// The check as the running shell makes it: its context first, then check().
Result<CheckOutcome> checkForUpdate(const UpdateSettings& settings, const RunningApp& app);

// The release body cap: a release JSON is a few hundred bytes.
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

// Whether `release` counts as an update over `current` under the settings.
bool isUpdate(const UpdateSettings& settings, const Version& current,
              const ReleaseManifest& release);

}  // namespace velmora::update
