#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "shell/privileged_runner.hpp"
#include "update/update_check.hpp"

namespace velmora::app {

// The update steps that need HTTP, signatures and archives. Their libraries
// pull in some forty more (TLS, SSH, LDAP, …), so they live in a module the
// executable carries and loads only where the steps run: in the short-lived
// check process, and in the window process once the user has agreed to an
// update. The window process of a day without one never maps them.
struct UpdateEngine {
    Result<update::FetchedManifest> (*fetchManifest)(const update::UpdateSettings& settings,
                                                     const update::CheckContext& context);
    Result<std::vector<std::uint8_t>> (*download)(const update::UpdateOffer& offer);
    Status (*verify)(std::span<const std::uint8_t> package, const update::UpdateOffer& offer,
                     std::string_view pubkeyBase64);
    // Installs over the offer's folder; `swapProgram` is the privileged helper.
    Status (*install)(std::span<const std::uint8_t> package, const update::UpdateOffer& offer,
                      shell::PrivilegedRunner& privileged,
                      const std::filesystem::path& swapProgram);
};

// The module's one export: its table of steps.
using UpdateEngineFn = const UpdateEngine* (*)();
inline constexpr const char* kUpdateEngineSymbol = "velmora_update_engine";

// Loads the module from its image (once per process; later calls give the
// same table) and returns its steps.
Result<const UpdateEngine*> loadUpdateEngine(std::span<const std::byte> image,
                                             const std::string& identifier);

}  // namespace velmora::app
