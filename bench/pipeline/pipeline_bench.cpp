// The update pipeline as the shell runs it once the user agrees: check the
// endpoint, download, verify, unpack and swap into the install folder.
//   velmora-bench-pipeline ENDPOINT PUBKEY_B64 INSTALL_FOLDER [each|filesystem|none] [no-check]
// The fourth argument picks how the staged tree is put on disk (default: the
// shell's own, each file); "no-check" leaves the new version's start-up check
// out, so its cost shows against a run with it. Prints
// "startup-check-seconds S": the time the check itself took (it runs beside
// the flush, so this is not what it adds to the pipeline).
#include <chrono>
#include <cstdio>
#include <string>

#include "update/download.hpp"
#include "update/installer.hpp"
#include "update/package_verification.hpp"
#include "update/privileged_move.hpp"
#include "update/staged_start_check.hpp"
#include "update/update_check.hpp"
#include "update/update_context.hpp"
#include "update/update_settings.hpp"

using namespace velmora;

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6 || (argc == 6 && std::string(argv[5]) != "no-check")) {
        std::fprintf(
            stderr,
            "usage: %s ENDPOINT PUBKEY_B64 INSTALL_FOLDER [each|filesystem|none] [no-check]\n",
            argv[0]);
        return 2;
    }
    std::string flush = argc >= 5 ? argv[4] : "each";
    bool startupCheck = argc != 6;
    auto settings = update::parseUpdateSettings({{"endpoints", {argv[1]}},
                                                 {"pubkey", argv[2]},
                                                 {"dangerousInsecureTransportProtocol", true}});
    if (!settings)
        return std::fprintf(stderr, "%s\n", settings.error().message.c_str()), 1;
    std::filesystem::path exe = std::filesystem::path(argv[3]) / "velmora-desktop";
    auto context =
        update::prepareCheck(*settings, {"0.2.0", "linux", VELMORA_BENCH_ARCH, "app", exe});
    if (!context)
        return std::fprintf(stderr, "%s\n", context.error().message.c_str()), 1;
    auto offer = update::check(*settings, *context);
    if (!offer || !*offer)
        return std::fprintf(stderr, "no offer\n"), 1;
    auto package = update::download(**offer);
    if (!package)
        return std::fprintf(stderr, "%s\n", package.error().message.c_str()), 1;
    if (auto ok = update::verifyPackage(*package, (*offer)->signature, settings->pubkey,
                                        (*offer)->version, true);
        !ok) {
        return std::fprintf(stderr, "%s\n", ok.error().message.c_str()), 1;
    }
    update::PkexecRunner privileged;
    auto env = update::systemInstallEnvironment(privileged, exe.parent_path() / "velmora-swap");
    if (flush == "filesystem") {
        env.flush = update::FlushMode::FileSystem;
    } else if (flush == "none") {
        env.flush = update::FlushMode::None;
    } else if (flush != "each") {
        return std::fprintf(stderr, "unknown flush mode %s\n", flush.c_str()), 2;
    }
    std::chrono::duration<double> checkTook{};
    if (startupCheck)
        env.checkStaged = [&](const std::filesystem::path& staged) {
            auto started = std::chrono::steady_clock::now();
            auto checked = update::checkStagedStart({staged, (*offer)->version, (*offer)->arch});
            checkTook = std::chrono::steady_clock::now() - started;
            return checked;
        };
    if (auto ok = update::installPackage(*package, (*offer)->extractPath, env); !ok) {
        return std::fprintf(stderr, "%s\n", ok.error().message.c_str()), 1;
    }
    std::printf("startup-check-seconds %.4f\n", checkTook.count());
    return 0;
}
