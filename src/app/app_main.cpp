// The program once the executable has taken the launch's first step (see
// src/launcher): from there to the process's end.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "app/invoke_key.hpp"
#include "app/launch_context.hpp"
#include "app/startup.hpp"
#include "app/startup_check_process.hpp"
#include "app/startup_messages.hpp"
#include "app/update_check_process.hpp"
#include "app/update_flow.hpp"
#include "base/fatal.hpp"
#include "base/start_environment.hpp"
#include "shell/deferred_platform.hpp"
#include "shell/gtk/gtk_event_loop.hpp"
#include "update/relaunch.hpp"

namespace {

using velmora::AppConfig;
using velmora::Result;

// Builds the configuration on a thread of its own with an 8 MiB stack while
// this thread waits, as the record's construction has always been allowed.
std::shared_ptr<const AppConfig> buildConfigOnLargeStack() {
    struct Job {
        Result<std::shared_ptr<const AppConfig>> result = velmora::fail("not built");
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8388608);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "config");
            auto* job = static_cast<Job*>(data);
            job->result = velmora::buildAppConfig();
            if (!job->result)
                velmora::fatal(job->result.error().message);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        velmora::fatal(velmora::app::configThreadMessage(std::string(std::strerror(rc)) +
                                                         " (os error " + std::to_string(rc) + ")"));
    }
    pthread_join(thread, nullptr);
    return *job.result;
}

std::shared_ptr<velmora::services::InstanceClaim> claimOf(const VelmoraLaunchContext& launch) {
    using velmora::services::InstanceClaim;
    auto claim = std::make_shared<InstanceClaim>();
    claim->path = launch.socketPath;
    if (launch.claimOutcome == kVelmoraClaimClaimed && launch.lockFd >= 0) {
        claim->outcome = InstanceClaim::Outcome::Claimed;
        claim->lock = velmora::services::InstanceLock::adopt(velmora::UniqueFd(launch.lockFd));
    }
    return claim;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int velmora_app_main(const VelmoraLaunchContext* launch) {
    using namespace velmora;
    const int argc = launch->argc;
    char** argv = launch->argv;
    // Before any thread starts, and before GTK changes the environment.
    captureStartEnvironment();
    const auto engineImage =
        std::as_bytes(std::span(launch->engineImage, static_cast<std::size_t>(launch->engineSize)));
    const auto backendImage = std::as_bytes(
        std::span(launch->backendImage, static_cast<std::size_t>(launch->backendSize)));
    if (app::startedAsStartupCheck())
        return app::runStartupCheck(*buildConfigOnLargeStack(), backendImage, engineImage);
    if (app::startedAsCheckProcess())
        return app::runCheckProcess(argc, argv, *buildConfigOnLargeStack(), engineImage);

    const auto launchRecord = update::recordLaunch(argc, argv, launch->executable);
    // A launch handed to the running instance ended in the executable.
    auto claim = claimOf(*launch);

    auto key = app::makeInvokeKey();
    if (!key)
        fatal("unexpected error: " + key.error().message);

    auto options =
        app::applicationOptions(*key, [&launchRecord, engineImage](shell::ShellHandle& app) {
            app::startUpdateTask(app, launchRecord, engineImage);
        });
    auto registry = app::registerServices(std::move(claim));
    auto config = buildConfigOnLargeStack();

    // The window system is loaded only after the services have initialised:
    // by then this launch is the running instance, its socket bound.
    gtk::GtkEventLoop loop;
    shell::DeferredPlatform platform(loop, backendImage,
                                     {config->package.identifier, config->package.productName});
    shell::Application application(config, std::move(registry), platform, std::move(options));
    application.handle().setRelauncher([launchRecord] { update::relaunch(launchRecord); });
    if (auto built = application.build(); !built) {
        fatal(app::buildFailedMessage(built.error().message));
    }
    if (auto loaded = platform.load(); !loaded) {
        fatal(app::buildFailedMessage(loaded.error().message));
    }
    int status = application.run();
    std::exit(status);
}
