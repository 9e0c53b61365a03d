#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "update/update_offer.hpp"

namespace velmora::app {

// What the update task does, step by step; each one is a blocking call made
// from the task's worker. Tests replace them.
struct UpdateSteps {
    std::function<Result<std::optional<update::UpdateOffer>>()> check;
    // Shows the question and returns the answer; nothing when the dialog
    // could not be shown or its answer never came (treated as "Depois").
    std::function<std::optional<bool>(const std::string& title, const std::string& message)> ask;
    std::function<Result<std::vector<std::uint8_t>>(const update::UpdateOffer&)> download;
    std::function<Status(const std::vector<std::uint8_t>&, const update::UpdateOffer&)> verify;
    std::function<Status(const std::vector<std::uint8_t>&, const update::UpdateOffer&)> install;
    std::function<void()> restart;  // does not return
    std::function<void(const std::string& line)> log;
    // Runs `again` once, on a worker, when the network is available again;
    // unset: nothing is tried again.
    std::function<void(std::function<void()> again)> whenNetworkBack;
};

// Once per run: check, ask, download, verify, install, restart. Every failure
// writes one "atualização: …" line and ends the task. A check that failed for
// the network runs once more when the network comes back (a laptop opened
// before its Wi-Fi was up); nothing else is retried.
void runUpdateTask(const UpdateSteps& steps);

}  // namespace velmora::app
