// The executable: the launch's first step, then the rest of the program.
//
// A launch made while the shell already runs only hands its command line to
// the running instance, and the least that can cost is starting a process
// that connects and writes. So the executable is linked with the C library
// alone (its few C++ pieces are linked in whole): such a launch takes the
// step and ends without loading the C++ library, GLib or anything else the
// program needs. Every other launch loads the program, which the executable
// carries as a module image, and hands it what the step found.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <span>
#include <string>

#include "app/launch_context.hpp"
#include "app/startup_messages.hpp"
#include "app/update_check_process.hpp"
#include "base/child_answer.hpp"
#include "base/fatal.hpp"
#include "base/start_environment.hpp"
#include "launcher/this_launch_claim.hpp"
#include "shell/module_image.hpp"
#include "update/staged_start_check.hpp"
#include "velmora/build_settings.hpp"

// The images of the modules (module_images.S).
extern "C" const unsigned char velmora_app_module_start[];
extern "C" const unsigned char velmora_app_module_end[];
extern "C" const unsigned char velmora_backend_module_start[];
extern "C" const unsigned char velmora_backend_module_end[];
extern "C" const unsigned char velmora_engine_module_start[];
extern "C" const unsigned char velmora_engine_module_end[];

namespace {

constexpr velmora::shell::ModuleName kApplicationModule{"velmora-app", "application"};

// A process a shell started to check an update or a staged program answers
// that shell and never takes part in the hand-off.
bool startedAsAnswerChild() {
    return velmora::startedAsAnswerChild(velmora::app::kCheckParentVariable) ||
           velmora::startedAsAnswerChild(velmora::update::kStartupCheckVariable);
}

VelmoraClaimOutcome outcomeOf(const velmora::services::InstanceClaim& claim) {
    using Outcome = velmora::services::InstanceClaim::Outcome;
    switch (claim.outcome) {
        case Outcome::HandedOver:
            return kVelmoraClaimHandedOver;
        case Outcome::Claimed:
            return kVelmoraClaimClaimed;
        case Outcome::RunsAlone:
            break;
    }
    return kVelmoraClaimRunsAlone;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    captureStartEnvironment();
    // Before anything can replace the installed folder under us.
    static char executable[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    executable[length > 0 ? length : 0] = '\0';

    VelmoraLaunchContext launch{
        .argc = argc,
        .argv = argv,
        .executable = executable,
        .claimOutcome = kVelmoraClaimNone,
        .socketPath = "",
        .lockFd = -1,
        .backendImage = velmora_backend_module_start,
        .backendSize =
            static_cast<unsigned long>(velmora_backend_module_end - velmora_backend_module_start),
        .engineImage = velmora_engine_module_start,
        .engineSize =
            static_cast<unsigned long>(velmora_engine_module_end - velmora_engine_module_start),
    };
    // Lives as long as the process: the program reads its path.
    static services::InstanceClaim claim;
    if (!startedAsAnswerChild()) {
        claim = launcher::claimThisLaunch();
        if (claim.outcome == services::InstanceClaim::Outcome::HandedOver)
            return 0;
        launch.claimOutcome = outcomeOf(claim);
        launch.socketPath = claim.path.c_str();
        if (claim.lock)
            launch.lockFd = claim.lock->release();
    }

    const auto image = std::as_bytes(std::span(velmora_app_module_start, velmora_app_module_end));
    auto module = shell::loadModuleImage(image, std::string(build::identifier), kApplicationModule,
                                         shell::ModuleScope::Global);
    if (!module)
        fatal(app::buildFailedMessage(module.error().message));
    auto entry = reinterpret_cast<VelmoraAppMain>(::dlsym(*module, "velmora_app_main"));
    if (!entry)
        fatal(app::buildFailedMessage("the application module has no entry: " +
                                      std::string(::dlerror())));
    return entry(&launch);
}
