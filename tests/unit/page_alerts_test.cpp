/*
 * Checks who may notify and play sound, and what a notification does to the window.
 * grantsPermission and allowsAutoplay are plain decisions on the settings and an origin or URL.
 * installPageAlerts is passed to the application as an option and reaches the fake platform as
 * hooks when a window is created; the last test calls those hooks as the web engine would and
 * reads the window's log to see which calls followed, and in what order.
 */
#include "app/page_alerts.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"

namespace velmora::app {
namespace {

using P = shell::Permission;

// platformOrigin includes the scheme. The other hosts are filled in so the tests can show that
// being known to the settings is not enough.
PlatformSettings settings() {
    PlatformSettings s;
    s.platformOrigin = "https://plataforma.velmoraft.com.br";
    s.platformHost = "plataforma.velmoraft.com.br";
    s.apiHost = "api.velmoraft.com.br";
    s.localAssetHost = "shell.localhost";
    return s;
}

// An origin is compared by scheme, host and port. Port 443 is the https default, so writing it out
// changes nothing, while 8443 makes another origin; letter case in the host is ignored. An empty
// or "null" origin gets nothing, and the remaining permissions are refused even to the platform.
TEST(PageAlerts, OnlyThePlatformOriginMayNotifyAndNobodyGetsAnythingElse) {
    struct Case {
        P permission;
        const char* origin;
        bool granted;
    };
    for (const Case& c : std::initializer_list<Case>{
             {P::Notifications, "https://plataforma.velmoraft.com.br", true},
             {P::Notifications, "https://plataforma.velmoraft.com.br:443", true},
             {P::Notifications, "https://PLATAFORMA.velmoraft.com.br", true},
             {P::Notifications, "http://plataforma.velmoraft.com.br", false},  // another scheme
             {P::Notifications, "https://plataforma.velmoraft.com.br:8443", false},
             {P::Notifications, "https://api.velmoraft.com.br", false},
             {P::Notifications, "app://localhost", false},
             {P::Notifications, "http://shell.localhost", false},
             {P::Notifications, "https://plataforma.velmoraft.com.br.evil.example", false},
             {P::Notifications, "https://evil.example", false},
             {P::Notifications, "", false},  // the engine did not say whose
             {P::Notifications, "null", false},
             {P::Camera, "https://plataforma.velmoraft.com.br", false},
             {P::Microphone, "https://plataforma.velmoraft.com.br", false},
             {P::Location, "https://plataforma.velmoraft.com.br", false},
             {P::Clipboard, "https://plataforma.velmoraft.com.br", false},
             {P::Other, "https://plataforma.velmoraft.com.br", false},
         }) {
        EXPECT_EQ(grantsPermission(settings(), c.permission, c.origin), c.granted)
            << static_cast<int>(c.permission) << " " << c.origin;
    }
}

// Takes a whole URL, so path and query must not affect the answer, but the scheme must be https.
// In the last line the platform's name follows a semicolon and does not make up the whole host.
TEST(PageAlerts, OnlyThePlatformsPagesPlaySoundWithoutAClick) {
    EXPECT_TRUE(allowsAutoplay(settings(), "https://plataforma.velmoraft.com.br/"));
    EXPECT_TRUE(allowsAutoplay(settings(), "https://plataforma.velmoraft.com.br/mercado?x=1"));
    EXPECT_FALSE(allowsAutoplay(settings(), "https://api.velmoraft.com.br/"));
    EXPECT_FALSE(allowsAutoplay(settings(), "app://localhost/stopped.html"));
    EXPECT_FALSE(allowsAutoplay(settings(), "http://plataforma.velmoraft.com.br/"));
    EXPECT_FALSE(allowsAutoplay(settings(), "https://x;plataforma.velmoraft.com.br/"));
}

// A notification asks for the trader's eye; a click on one brings the window
// forward with the desktop's token before the page's onclick runs.
TEST(PageAlerts, ANotificationAsksForAttentionAndAClickBringsTheWindowForward) {
    testing::FakePlatform platform;
    shell::ApplicationOptions options;
    // Has to be set before the application is built, because the options are moved into it.
    options.addPageAlerts = installPageAlerts;
    shell::Application app(testing::testConfig(), {}, platform, std::move(options));
    auto handle = app.handle();
    ASSERT_TRUE(handle.createWindow({.label = "main"}));
    // The fake lists windows and hooks in order of creation, so index 0 in both is the window made
    // above.
    auto& window = *platform.windows.at(0);
    const auto& hooks = platform.hooks.at(0);
    EXPECT_EQ(hooks.notifyingOrigins,
              std::vector<std::string>{testing::testConfig()->platform.platformOrigin});

    // The log is read without running the loop, so the attention request happens inside the hook.
    hooks.onNotificationShown(window.view);
    EXPECT_EQ(window.log, std::vector<std::string>{"requestAttention"});

    // Removes the attention request, so the comparison below sees just the calls caused by the
    // click.
    window.log.clear();
    window.minimized = true;
    hooks.onNotificationClicked(window.view, "tok-9");
    // Runs whatever the click left in the loop before the log is read.
    platform.loop.drain();
    // The order counts: the desktop's token is handed over first, because it has to be in place
    // when the window asks for focus.
    EXPECT_EQ(window.log,
              (std::vector<std::string>{"useActivationToken", "unminimize", "show", "setFocus"}));
    EXPECT_EQ(window.activationToken, "tok-9");
    testing::runToExit(app);
}

}  // namespace
}  // namespace velmora::app
