#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/main_window.hpp"
#include "fake_platform.hpp"

namespace velmora::app {
namespace {

struct Started {
    testing::FakeShell shell;
    int updates = 0;
    shell::ApplicationOptions options;

    Started() {
        shell.state->config = buildAppConfig().value();
        options = applicationOptions("the-key", [this](shell::ShellHandle&) { ++updates; });
        shell.state->options.watchPage = options.watchPage;
        auto app = shell.handle();
        EXPECT_TRUE(options.setup(app).has_value());
    }
    void pageLoaded() {
        auto& hooks = shell.platform.hooks.at(0);
        ASSERT_TRUE(hooks.onLoadFinished);
        hooks.onLoadFinished(shell.platform.windows.at(0)->view);
    }
    // The loop's other timers (the page's heartbeat) are left alone.
    void latestPassed() {
        auto& delayed = shell.platform.loop.delayed;
        auto it = std::find_if(delayed.begin(), delayed.end(), [](const auto& d) {
            return d.delay == std::chrono::milliseconds(kUpdatesAtTheLatest);
        });
        ASSERT_NE(it, delayed.end());
        auto work = std::move(it->work);
        delayed.erase(it);
        work();
    }
};

// The check's process would otherwise share the cores with the page while its
// load event waits for them.
TEST(Startup, UpdatesStartOnceWhenTheMainPageHasLoadedNotBefore) {
    Started s;
    EXPECT_EQ(s.shell.platform.descs.at(0).label, kMainWindowLabel);
    EXPECT_EQ(s.updates, 0);
    s.pageLoaded();
    EXPECT_EQ(s.updates, 1);
    s.pageLoaded();  // a reload, or the page loaded again after its process ended
    s.latestPassed();
    EXPECT_EQ(s.updates, 1);
}

TEST(Startup, APageThatNeverLoadsHoldsTheUpdatesBackOnlyUntilTheLatest) {
    Started s;
    s.latestPassed();
    EXPECT_EQ(s.updates, 1);
    s.pageLoaded();
    EXPECT_EQ(s.updates, 1);
}

}  // namespace
}  // namespace velmora::app
