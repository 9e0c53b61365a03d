// The update engine module's export (see update_engine.hpp).
#include "app/update_engine.hpp"
#include "update/download.hpp"
#include "update/installer.hpp"
#include "update/package_verification.hpp"
#include "update/staged_start_check.hpp"

namespace velmora::app {
namespace {

// Turns the verification's result into the plain Status the table's signature asks for; only the
// error is passed on.
Status verify(std::span<const std::uint8_t> package, const update::UpdateOffer& offer,
              std::string_view pubkeyBase64) {
    auto verified = update::verifyOfferedPackage(package, offer, pubkeyBase64);
    if (!verified)
        return std::unexpected(verified.error());
    return {};
}

Status install(std::span<const std::uint8_t> package, const update::UpdateOffer& offer,
               shell::PrivilegedRunner& privileged, const std::filesystem::path& swapProgram) {
    auto env = update::systemInstallEnvironment(privileged, swapProgram);
    env.signature = offer.signature;
    env.announcedVersion = offer.version;
    // Run as the user, before any password is asked for.
    env.checkStaged = [&offer](const std::filesystem::path& staged) {
        return update::checkStagedStart({staged, offer.version, offer.arch});
    };
    // A shell dpkg installed never swaps the files dpkg owns: dpkg does.
    if (offer.bundleType == "deb")
        return update::installDebianPackage(package, offer.arch, env);
    return update::installPackage(package, offer.extractPath, env);
}

// The initialisers must keep the order in which UpdateEngine declares its members. The table has
// static storage, so the pointer handed out stays valid while the module is loaded.
constexpr UpdateEngine kEngine{
    .fetchManifest = update::fetchManifest,
    .download = update::download,
    .verify = verify,
    .install = install,
};

}  // namespace
}  // namespace velmora::app

// C linkage keeps the name unmangled, so dlsym finds it under kUpdateEngineSymbol; rename both
// together.
extern "C" __attribute__((visibility("default"))) const velmora::app::UpdateEngine*
velmora_update_engine() {
    // The loader casts the dlsym result without any check, so a changed signature has to be caught
    // here, at compile time.
    static_assert(std::is_same_v<decltype(&velmora_update_engine), velmora::app::UpdateEngineFn>);
    return &velmora::app::kEngine;
}
