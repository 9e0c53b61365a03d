#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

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

// {"start": "<RFC 3339>", "hours": N} with N > 0 and a start in the years
// 2000 to 2200 (a year far out is a typing error or a "hold" that must not
// read as "long ago"); other keys are ignored. An error names what is wrong,
// as the release JSON's other fields do.
Result<Rollout> readRollout(const nlohmann::json& value);

// The share of installs that see the release at `now`, in [0, 1].
double rolloutShare(const Rollout& rollout, std::chrono::system_clock::time_point now);

// When the last install sees it.
std::chrono::system_clock::time_point rolloutEnd(const Rollout& rollout);

// Whether the install that drew `draw` sees the release at `now`.
bool reachesInstall(const Rollout& rollout, std::chrono::system_clock::time_point now, double draw);

// Where a machine keeps its identifier, first to last. Made at first use, so
// no program that includes this runs code for it before main.
std::span<const std::filesystem::path> machineIdFiles();

// This install's draw, kept in `file` (its data folder's "rollout-draw").
// A missing or damaged file is drawn again and written back. Where the draw
// cannot be kept, a new one at every check would soon land in the first
// share, so the draw is then derived from the machine's identifier (the
// first readable of `machineIds`) hashed with `appKey`: the same at every
// check, and telling nothing of the identifier. With no identifier either,
// the install waits for the end of the rollout. Nothing of it leaves the
// machine.
Result<double> installDraw(const std::filesystem::path& file, std::string_view appKey,
                           std::span<const std::filesystem::path> machineIds = machineIdFiles());

// The draw derived from a machine identifier's text (32 hex digits) and
// `appKey`; none when the text is not an identifier.
std::optional<double> machineDraw(std::string_view machineId, std::string_view appKey);

}  // namespace velmora::update
