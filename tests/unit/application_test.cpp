/*
 * Drives the application through its life on a fake platform: registering services, building,
 * setup, running the loop and leaving it. Services, resources, windows and the relauncher write to
 * one shared log, so comparing that log checks the order of the steps as well as their presence. A
 * failing service stops build() with an error the caller gets back, while a failing setup aborts
 * the process from run(). Navigation decisions and the exact texts of the startup messages are
 * checked on their own.
 */
#include "shell/application.hpp"

#include <gtest/gtest.h>

#include "app/startup_messages.hpp"
#include "base/fatal.hpp"
#include "fake_platform.hpp"

namespace velmora::shell {
namespace {

// Makes a service that does nothing but carry a name. Given a log, it also notes the exit event
// there; other run events are ignored.
ShellService named(std::string name, std::vector<std::string>* log = nullptr) {
    ShellService s;
    s.name = std::move(name);
    if (log) {
        // The name is copied into the handler, which outlives the local `s`. The log is held by
        // pointer, so it must live longer than the service.
        s.onRunEvent = [log, n = s.name](ShellHandle&, RunEvent e) {
            if (e == RunEvent::Exit)
                log->push_back("exit event: " + n);
        };
    }
    return s;
}

std::vector<std::string> names(const ServiceRegistry& r) {
    std::vector<std::string> out;
    for (const auto& s : r.services())
        out.push_back(s.name);
    return out;
}

// The second "window-state" replaces the first and takes the later place, after "opener", so four
// names remain of five registrations. The place matters because exit events run in registry order.
TEST(ServiceRegistry, ARepeatedNameMovesToItsLastRegistration) {
    ServiceRegistry r;
    for (const char* n : {"single-instance", "window-state", "opener", "window-state", "dialog"}) {
        r.add(named(n));
    }
    EXPECT_EQ(names(r),
              (std::vector<std::string>{"single-instance", "opener", "window-state", "dialog"}));
}

std::shared_ptr<const AppConfig> config() {
    return buildAppConfig().value();
}

// Follows a restart to its end. The relaunch has to come last, when the resources are released and
// the window is gone.
TEST(Application, ExitRunsServicesInOrderThenReleasesResourcesThenWindowsThenRelaunches) {
    std::vector<std::string> log;
    testing::FakePlatform platform;
    // The fake platform writes the destruction of its windows to the same log, which puts it in
    // sequence with the services' entries.
    platform.lifeLog = &log;
    ServiceRegistry registry;
    registry.add(named("single-instance", &log));
    registry.add(named("window-state", &log));
    registry.add(named("process", &log));
    ApplicationOptions options;
    options.setup = [&](ShellHandle& app) -> Status {
        struct Resource {
            std::vector<std::string>* log;
            ~Resource() { log->push_back("resource released"); }
        };
        // The test keeps no pointer of its own, so the destructor's entry marks the moment the
        // shell lets go. Constructing with `new` avoids a temporary, whose destruction would add
        // an entry too.
        app.addResource(std::shared_ptr<Resource>(new Resource{&log}));
        // Only stored at this point; the entry "relaunch" appears once the shell has been taken
        // down.
        app.setRelauncher([&] { log.push_back("relaunch"); });
        auto window = app.createWindow({.label = "main"});
        if (!window)
            return std::unexpected(window.error());
        // Logged before the worker starts, so it is the first entry however the threads are
        // scheduled. The worker gets a copy of the handle, since it may still be running after
        // setup has returned and its `app` reference has ended.
        log.push_back("restart requested");
        // As the update task does it: from a worker that never comes back.
        std::thread([app] { app.requestRestart(); }).detach();
        return {};
    };
    Application application(config(), std::move(registry), platform, std::move(options));
    ASSERT_TRUE(application.build().has_value());
    EXPECT_EQ(application.run(), 0);
    // Services hear of the exit in the order they were registered, while their resources and
    // windows still exist.
    EXPECT_EQ(
        log, (std::vector<std::string>{"restart requested", "exit event: single-instance",
                                       "exit event: window-state", "exit event: process",
                                       "resource released", "window destroyed: main", "relaunch"}));
    // A restart is marked by this quit code on the loop, yet run() above returns 0.
    EXPECT_EQ(platform.loop.quitCode, 2147483647);
}

TEST(Application, ClosingTheLastWindowEndsTheLoop) {
    testing::FakePlatform platform;
    ApplicationOptions options;
    options.setup = [&](ShellHandle& app) -> Status {
        auto window = app.createWindow({.label = "main"});
        // Stands for the user closing the window. It is sent while setup is still running, and the
        // loop must end all the same, with code 0 and no request to quit.
        platform.windows[0]->emit({WindowEvent::Kind::Destroyed, {}, {}});
        return window ? Status{} : Status{std::unexpected(window.error())};
    };
    Application application(config(), {}, platform, std::move(options));
    ASSERT_TRUE(application.build().has_value());
    EXPECT_EQ(application.run(), 0);
    EXPECT_EQ(platform.loop.quitCode, 0);
}

// Logout and shutdown end the shell by a signal: it leaves as Quit does, the
// services' exit events (the window state saved) and the resources released
// (the instance socket removed), with status 0.
TEST(Application, TheSessionsEndRequestEndsTheShellAsQuitDoes) {
    std::vector<std::string> log;
    testing::FakePlatform platform;
    platform.lifeLog = &log;
    ServiceRegistry registry;
    registry.add(named("single-instance", &log));
    registry.add(named("window-state", &log));
    ApplicationOptions options;
    options.setup = [&](ShellHandle& app) -> Status {
        struct Socket {
            std::vector<std::string>* log;
            ~Socket() { log->push_back("socket removed"); }
        };
        app.addResource(std::shared_ptr<Socket>(new Socket{&log}));
        auto window = app.createWindow({.label = "main"});
        if (!window)
            return std::unexpected(window.error());
        // The signal arrives while the loop runs.
        EXPECT_TRUE(platform.loop.endRequested);
        // Calls the handler the shell has placed on the loop by the time setup runs; no real
        // signal is raised.
        platform.loop.endRequested();
        return {};
    };
    Application application(config(), std::move(registry), platform, std::move(options));
    ASSERT_TRUE(application.build().has_value());
    EXPECT_EQ(application.run(), 0);
    // Zero here, unlike the restart above, which leaves its own code on the loop.
    EXPECT_EQ(platform.loop.quitCode, 0);
    // The same order as on a restart, without a relaunch at the end: exit events, resources,
    // windows.
    EXPECT_EQ(log,
              (std::vector<std::string>{"exit event: single-instance", "exit event: window-state",
                                        "socket removed", "window destroyed: main"}));
}

// A URL text the reader cannot read never reaches the policy and is refused:
// the host the engine would go to cannot be judged.
TEST(Application, NavigationsToTextsTheReaderCannotReadAreRefused) {
    testing::FakeShell shell;
    std::vector<std::string> asked;
    // Notes each URL it is asked about and accepts one host only. The list later tells a refusal
    // by the policy from a refusal made before the policy was asked.
    shell.state->options.navigationPolicy = [&](ShellHandle&, const Url& url) {
        asked.push_back(url.text);
        return url.host == "localhost";
    };
    ASSERT_TRUE(shell.handle().createWindow({.label = "main"}).has_value());
    // Creating the window hands the platform its hooks, and this is the one the engine would ask
    // before it navigates.
    auto& decide = shell.platform.hooks.at(0).decideNavigation;
    // Several of these contain "localhost", the host the policy accepts, so a lenient reading
    // could have let them through.
    for (const char* text : {"http://localhost;.attacker.example/", "http://x;y.example/", "",
                             "http://evil.example\\@localhost/", "http:///localhost"}) {
        EXPECT_FALSE(decide(text)) << text;
    }
    EXPECT_TRUE(asked.empty());
    // Both URLs are readable and so reach the policy: the first is accepted for its host, the
    // second refused, and both are in the list.
    EXPECT_TRUE(decide("http://localhost:47811/mercado"));
    EXPECT_FALSE(decide("https://www.exemplo.com.br/"));
    EXPECT_EQ(asked, (std::vector<std::string>{"http://localhost:47811/mercado",
                                               "https://www.exemplo.com.br/"}));
}

TEST(Application, AFailingServiceInitialisationFailsTheBuild) {
    testing::FakePlatform platform;
    ServiceRegistry registry;
    auto broken = named("updater");
    broken.initialize = [](ShellHandle&, const nlohmann::json&) -> Status {
        return fail("plugins.updater: bad");
    };
    bool laterInitialised = false;
    auto later = named("dialog");
    later.initialize = [&](ShellHandle&, const nlohmann::json&) -> Status {
        laterInitialised = true;
        return {};
    };
    // The order is essential: the broken service comes first, so an untouched flag at the end
    // shows that build() stopped at the failure.
    registry.add(broken);
    registry.add(later);
    Application application(config(), std::move(registry), platform, {});
    auto built = application.build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(app::buildFailedMessage(built.error().message),
              "erro ao iniciar o aplicativo: plugins.updater: bad");
    EXPECT_FALSE(laterInitialised);
}

TEST(Application, ServicesGetTheirOwnSettingsEntryOrNull) {
    testing::FakePlatform platform;
    ServiceRegistry registry;
    std::map<std::string, nlohmann::json> seen;
    for (const char* n : {"updater", "window-state"}) {
        auto s = named(n);
        // `n` is captured by value because the initialisers run in build(), after the loop
        // variable is gone.
        s.initialize = [&seen, n](ShellHandle&, const nlohmann::json& settings) -> Status {
            seen[n] = settings;
            return {};
        };
        registry.add(s);
    }
    Application application(config(), std::move(registry), platform, {});
    ASSERT_TRUE(application.build().has_value());
    // "window-state" has no entry in the configuration and is handed null; "updater" gets its own
    // object, without the name around it.
    EXPECT_TRUE(seen["window-state"].is_null());
    EXPECT_TRUE(seen["updater"].contains("endpoints"));
}

TEST(StartupDiagnostics, CarryTheirExactTexts) {
    EXPECT_EQ(app::buildFailedMessage("x"), "erro ao iniciar o aplicativo: x");
    EXPECT_EQ(setupFailedMessage("no display"),
              "Failed to setup app: error encountered during setup hook: no display");
    EXPECT_EQ(app::badOriginMessage("bad"), "endereço inicial: bad");
    EXPECT_EQ(app::configThreadMessage("Resource temporarily unavailable (os error 11)"),
              "unable to create thread with 8MiB stack: Resource temporarily unavailable (os "
              "error 11)");
    // Taken at run time and used on both sides, so moving this test to another line or file does
    // not break it.
    auto where = std::source_location::current();
    EXPECT_EQ(formatFatalDiagnostic("main", where, "boom"),
              "thread 'main' failed at " + std::string(where.file_name()) + ":" +
                  std::to_string(where.line()) + ":\nboom\n");
}

TEST(StartupDiagnosticsDeathTest, AFailedSetupAbortsWithItsMessage) {
    testing::FakePlatform platform;
    ApplicationOptions options;
    options.setup = [](ShellHandle&) -> Status { return fail("no display"); };
    Application application(config(), {}, platform, std::move(options));
    // The statement runs in a child process, which the abort ends without taking the other tests
    // along. The pattern leaves file and line open and fixes the texts around them.
    EXPECT_EXIT(application.run(), ::testing::KilledBySignal(SIGABRT),
                "thread 'main' failed at .*\nFailed to setup app: error encountered during "
                "setup hook: no display");
}

}  // namespace
}  // namespace velmora::shell
