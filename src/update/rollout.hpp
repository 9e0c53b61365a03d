#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "update/rfc3339.hpp"

namespace velmora::update {

// A release that reaches the installs in stages: none before `start`, all
// from `start` + `hours` on, a share growing evenly in between. Each install
// drew once a number in [0, 1); it sees the release once the share passes it.
// The maker halts a rollout by publishing the previous release JSON again.
struct Rollout {
    DateTime start;
    double hours = 0;
};

// {"start": "<RFC 3339>", "hours": N} with N > 0; other keys are ignored.
// An error names what is wrong, as the release JSON's other fields do.
Result<Rollout> readRollout(const nlohmann::json& value);

// The share of installs that see the release at `now`, in [0, 1].
double rolloutShare(const Rollout& rollout, std::chrono::system_clock::time_point now);

// When the last install sees it.
std::chrono::system_clock::time_point rolloutEnd(const Rollout& rollout);

// Whether the install that drew `draw` sees the release at `now`.
bool reachesInstall(const Rollout& rollout, std::chrono::system_clock::time_point now, double draw);

// This install's draw, kept in `file` (its data folder's "rollout-draw").
// A missing or damaged file is drawn again and written back; a draw that
// cannot be kept still serves this run. Nothing of it leaves the machine.
Result<double> installDraw(const std::filesystem::path& file);

}  // namespace velmora::update
