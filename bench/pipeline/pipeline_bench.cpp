// The update pipeline as the shell runs it once the user agrees: check the
// endpoint, download, verify, unpack and swap into the install folder.
//   velmora-bench-pipeline ENDPOINT PUBKEY_B64 INSTALL_FOLDER
#include <cstdio>

#include "update/download.hpp"
#include "update/installer.hpp"
#include "update/package_verification.hpp"
#include "update/privileged_move.hpp"
#include "update/update_check.hpp"
#include "update/update_context.hpp"
#include "update/update_settings.hpp"

using namespace velmora;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ENDPOINT PUBKEY_B64 INSTALL_FOLDER\n", argv[0]);
        return 2;
    }
    auto settings = update::parseUpdateSettings({{"endpoints", {argv[1]}},
                                                 {"pubkey", argv[2]},
                                                 {"dangerousInsecureTransportProtocol", true}});
    if (!settings)
        return std::fprintf(stderr, "%s\n", settings.error().message.c_str()), 1;
    std::filesystem::path exe = std::filesystem::path(argv[3]) / "velmora-desktop";
    auto context = update::prepareCheck(*settings, {"0.2.0", "linux", "x86_64", "app", exe});
    if (!context)
        return std::fprintf(stderr, "%s\n", context.error().message.c_str()), 1;
    auto offer = update::check(*settings, *context);
    if (!offer || !*offer)
        return std::fprintf(stderr, "no offer\n"), 1;
    auto package = update::download(**offer);
    if (!package)
        return std::fprintf(stderr, "%s\n", package.error().message.c_str()), 1;
    if (auto ok = update::verifyPackage(*package, (*offer)->signature, settings->pubkey,
                                        (*offer)->version, false);
        !ok) {
        return std::fprintf(stderr, "%s\n", ok.error().message.c_str()), 1;
    }
    update::PkexecRunner privileged;
    auto env = update::systemInstallEnvironment(privileged, exe.parent_path() / "velmora-swap");
    if (auto ok = update::installPackage(*package, (*offer)->extractPath, env); !ok) {
        return std::fprintf(stderr, "%s\n", ok.error().message.c_str()), 1;
    }
    return 0;
}
