#include "app/page_recovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "app/page_heartbeat.hpp"
#include "fake_platform.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = RestartSchedule::Clock;
using End = shell::PageProcessEnd;

// The schedule's clock counts the time the machine was suspended. A time
// namespace whose boot clock runs a day ahead of its monotonic clock is a
// machine that slept a day: the schedule's clock must read that day.
TEST(RestartSchedule, ItsClockCountsTheTimeTheMachineWasSuspended) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWTIME) != 0)
            ::_exit(77);
        int fd = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
        const char offsets[] = "boottime 86400 0\n";
        if (fd < 0 || ::write(fd, offsets, sizeof offsets - 1) != sizeof offsets - 1)
            ::_exit(77);
        ::close(fd);
        // Only the children of the process that made it live in it.
        pid_t inside = ::fork();
        if (inside == 0) {
            timespec running{};
            ::clock_gettime(CLOCK_MONOTONIC, &running);
            auto slept =
                Clock::now().time_since_epoch() -
                (std::chrono::seconds(running.tv_sec) + std::chrono::nanoseconds(running.tv_nsec));
            ::_exit(slept >= 24h ? 0 : 1);
        }
        int status = 0;
        ::_exit(inside > 0 && ::waitpid(inside, &status, 0) == inside && WIFEXITED(status)
                    ? WEXITSTATUS(status)
                    : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no time namespace here (it needs root and Linux 5.6)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the clock did not count the suspended day";
}

TEST(RestartSchedule, BacksOffWhileEndsRepeatAndGivesUpAtTheThirdInFiveMinutes) {
    // Each row: seconds since the first end, then the wait before the next
    // load (-1: give up and show the stopped page).
    struct Step {
        int at;
        int wait;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one end: at once", {{0, 0}}},
        {"three quick ends: at once, 1 s, then the stopped page", {{0, 0}, {2, 1}, {5, -1}}},
        {"the third end just inside five minutes gives up", {{0, 0}, {100, 1}, {299, -1}}},
        {"ends just over five minutes apart never back off",
         {{0, 0}, {300, 0}, {600, 0}, {900, 0}}},
        {"ends 4 minutes apart double the wait up to 60 s; never three in five minutes",
         {{0, 0},
          {240, 1},
          {480, 2},
          {720, 4},
          {960, 8},
          {1200, 16},
          {1440, 32},
          {1680, 60},
          {1920, 60},
          {2160, 60}}},
        {"a quiet five minutes starts the back-off afresh",
         {{0, 0}, {200, 1}, {400, 2}, {700, 0}, {900, 1}}},
        {"after giving up the count starts afresh", {{0, 0}, {1, 1}, {2, -1}, {3, 0}, {4, 1}}},
        {"ends older than five minutes no longer count toward giving up",
         {{0, 0}, {10, 1}, {305, 2}, {311, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartSchedule schedule;
        const auto start = Clock::time_point{} + 1h;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.at);
            auto wait = schedule.onEnded(start + std::chrono::seconds(step.at));
            if (step.wait < 0) {
                EXPECT_FALSE(wait);
            } else {
                ASSERT_TRUE(wait);
                EXPECT_EQ(wait->count(), step.wait);
            }
        }
    }
}

constexpr const char* kOrigin = "http://plataforma.test:8080";

// A shell over the fake whose one window has a page recovery on a clock the
// test moves, writing its lines where the test reads them.
struct RecoveryShell {
    RecoveryShell() {
        auto config = std::make_shared<AppConfig>();
        config->package.productName = "Velmora FT";
        config->platform.platformOrigin = kOrigin;
        config->platform.platformHost = "plataforma.test";
        config->platform.apiHost = "api.plataforma.test";
        config->platform.localAssetHost = "shell.localhost";
        fake.state->config = config;
        fake.state->options.watchPage = [this](shell::ShellHandle& app, const std::string& label,
                                               shell::WebViewHooks& hooks) {
            recovery = std::make_shared<PageRecovery>(
                app, label, [this] { return now; },
                [this](const std::string& line) { lines.push_back(line); });
            hooks.onPageProcessEnded = [r = recovery](shell::WebView& v, End end) {
                r->onPageProcessEnded(v, end);
            };
            hooks.onResponsivenessChanged = [r = recovery](shell::WebView&, bool responsive) {
                r->onResponsivenessChanged(responsive);
            };
        };
        auto window =
            fake.handle().createWindow({.label = "main", .url = kOrigin + std::string("/")});
        EXPECT_TRUE(window);
    }
    testing::FakeWebView& view() { return fake.platform.windows.at(0)->view; }
    const shell::WebViewHooks& hooks() { return fake.platform.hooks.at(0); }
    void end(End why, std::chrono::seconds after = 0s) {
        now += after;
        hooks().onPageProcessEnded(view(), why);
        fake.platform.loop.drain();
    }
    void responsive(bool yes) {
        hooks().onResponsivenessChanged(view(), yes);
        fake.platform.loop.drain();
    }
    std::vector<std::chrono::milliseconds> pendingDelays() {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& d : fake.platform.loop.delayed)
            out.push_back(d.delay);
        return out;
    }

    testing::FakeShell fake;
    std::shared_ptr<PageRecovery> recovery;
    Clock::time_point now = Clock::time_point{} + 1h;
    std::vector<std::string> lines;
};

using Strings = std::vector<std::string>;

TEST(PageRecovery, ReloadsAtOnceThenBehindTheWaitingPageThenShowsTheStoppedPage) {
    RecoveryShell shell;
    const std::string page = std::string(kOrigin) + "/carteira?aba=2";
    shell.view().url = page;

    shell.end(End::Crashed);
    EXPECT_EQ(shell.view().loads, Strings{page});
    EXPECT_EQ(shell.lines, Strings{"page: the page's process crashed or was killed; loading " +
                                   page + " again"});
    EXPECT_TRUE(shell.pendingDelays().empty());

    // The second: the dead frame gives way to the waiting page at once, and
    // the page itself comes back after the wait.
    shell.end(End::ExceededMemoryLimit, 30s);
    EXPECT_EQ(shell.view().loads.back(), "app://localhost/stopped.html?in=1");
    EXPECT_EQ(shell.lines.back(), "page: the page's process went over its memory limit; loading " +
                                      page + " again in 1 s");
    EXPECT_EQ(shell.pendingDelays(), (std::vector<std::chrono::milliseconds>{1s}));
    shell.fake.platform.loop.fireDelayed();
    EXPECT_EQ(shell.view().loads.back(), page);

    // The third within five minutes: no more reloading by itself.
    shell.end(End::Crashed, 30s);
    EXPECT_EQ(shell.view().loads.back(), kStoppedPageUrl);
    EXPECT_EQ(shell.lines.back(),
              "page: the page's process crashed or was killed; the third time within 5 minutes: "
              "showing the page that says the platform stopped");
    EXPECT_EQ(shell.view().loads.size(), 4u);
    EXPECT_EQ(shell.lines.size(), 3u);  // one line per end
}

TEST(PageRecovery, AnEndDuringTheWaitOvertakesThePendingLoad) {
    RecoveryShell shell;
    // Ends four minutes apart: the waits grow without three in five minutes.
    shell.end(End::Crashed);
    shell.end(End::Crashed, 240s);
    shell.end(End::Crashed, 240s);
    shell.end(End::Crashed, 299s);
    ASSERT_EQ(shell.view().url, "app://localhost/stopped.html?in=4");
    // The waiting page's own process dies: the pending loads are void, and
    // the next one brings back the platform's page, not the waiting one.
    shell.end(End::Crashed, 3s);
    EXPECT_EQ(shell.view().url, "app://localhost/stopped.html?in=8");
    auto loads = shell.view().loads.size();
    shell.fake.platform.loop.fireDelayed();
    EXPECT_EQ(shell.view().loads.size(), loads + 1);
    EXPECT_EQ(shell.view().url, std::string(kOrigin) + "/");
}

TEST(PageRecovery, ReloadsThePageShownWhenThePolicyAllowsItElseTheOrigin) {
    RecoveryShell shell;
    const std::string origin = std::string(kOrigin) + "/";
    struct Case {
        std::string shown, loaded;
    };
    const Case cases[] = {
        {std::string(kOrigin) + "/grafico#ativo", std::string(kOrigin) + "/grafico#ativo"},
        {"https://api.plataforma.test/painel", "https://api.plataforma.test/painel"},
        {"http://localhost:5173/dev", "http://localhost:5173/dev"},
        {kStoppedPageUrl, kStoppedPageUrl},  // it was what the window showed
        {"https://elsewhere.example/", origin},
        {"http://127.0.0.1:8080/", origin},
        {"blob:http://plataforma.test:8080/5f0c", origin},
        {"data:text/html,<p>x", origin},
        {"about:blank", origin},
        {"", origin},
        {"não é uma URL", origin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shell.recovery->reloadTarget(c.shown), c.loaded);
    }
    // The waiting page stands for the page it is waiting to bring back.
    shell.view().url = "https://api.plataforma.test/painel";
    shell.end(End::Crashed);
    EXPECT_EQ(shell.recovery->reloadTarget("app://localhost/stopped.html?in=4"),
              "https://api.plataforma.test/painel");
}

TEST(PageRecovery, AReloadTheUserChoseIsImmediateAndDoesNotCount) {
    RecoveryShell shell;
    for (int i = 0; i < 5; ++i)
        shell.end(End::EndedByShell, 1s);
    EXPECT_EQ(shell.view().loads, Strings(5, std::string(kOrigin) + "/"));
    EXPECT_TRUE(shell.pendingDelays().empty());
    shell.end(End::Crashed, 1s);  // still the first that counts
    EXPECT_EQ(shell.view().loads.back(), std::string(kOrigin) + "/");
    EXPECT_TRUE(shell.pendingDelays().empty());
}

TEST(PageRecovery, AsksAfterTenSecondsWithoutAnswersAndReloadsWhenTheUserSaysSo) {
    RecoveryShell shell;
    shell.fake.platform.responses = {testing::FakePlatform::kHold};
    shell.responsive(false);
    EXPECT_EQ(shell.pendingDelays(), (std::vector<std::chrono::milliseconds>{10s}));
    EXPECT_TRUE(shell.fake.platform.dialogs.empty());
    shell.fake.platform.loop.fireDelayed();

    ASSERT_EQ(shell.fake.platform.dialogs.size(), 1u);
    const auto& question = shell.fake.platform.dialogs[0];
    EXPECT_EQ(question.title, "A plataforma não está respondendo");
    EXPECT_EQ(question.message, kHungMessage);
    EXPECT_EQ(question.style, shell::DialogStyle::Warning);
    EXPECT_EQ(question.buttons, (Strings{"Recarregar", "Aguardar"}));
    EXPECT_EQ(shell.fake.platform.parents[0], shell.fake.platform.windows[0]);

    shell.fake.platform.answerOpen(shell::kFirstButtonResponse);  // "Recarregar"
    shell.fake.platform.loop.drain();
    EXPECT_EQ(shell.view().terminations, 1);
    EXPECT_EQ(shell.view().loads, Strings{std::string(kOrigin) + "/"});
    EXPECT_EQ(shell.lines, Strings{"page: the page's process was ended to reload the page; "
                                   "loading " +
                                   std::string(kOrigin) + "/ again"});
}

TEST(PageRecovery, WaitingAsksAgainLaterAndAnAnswerAgainClosesTheQuestion) {
    RecoveryShell shell;
    shell.fake.platform.responses = {shell::kFirstButtonResponse + 1,  // "Aguardar"
                                     testing::FakePlatform::kHold};
    shell.responsive(false);
    shell.fake.platform.loop.fireDelayed();
    ASSERT_EQ(shell.fake.platform.dialogs.size(), 1u);
    EXPECT_EQ(shell.pendingDelays(), (std::vector<std::chrono::milliseconds>{30s}));
    shell.fake.platform.loop.fireDelayed();
    ASSERT_EQ(shell.fake.platform.dialogs.size(), 2u);
    ASSERT_EQ(shell.fake.platform.openDialogs.size(), 1u);

    // The page answers before the user chooses: the question goes away.
    shell.responsive(true);
    EXPECT_TRUE(shell.fake.platform.openDialogs.empty());
    EXPECT_EQ(shell.fake.platform.dismissed, (std::vector<shell::DialogId>{2}));
    EXPECT_EQ(shell.view().terminations, 0);
    EXPECT_TRUE(shell.view().loads.empty());
    EXPECT_TRUE(shell.lines.empty());
}

TEST(PageRecovery, APageThatAnswersOrDiesBeforeTheTenSecondsIsNeverAskedAbout) {
    RecoveryShell shell;
    shell.fake.platform.responses = {testing::FakePlatform::kHold};
    shell.responsive(false);
    shell.responsive(true);
    shell.fake.platform.loop.fireDelayed();
    EXPECT_TRUE(shell.fake.platform.dialogs.empty());

    shell.responsive(false);
    shell.end(End::Crashed);
    shell.fake.platform.loop.fireDelayed();
    EXPECT_TRUE(shell.fake.platform.dialogs.empty());

    // A question on the screen when the process dies is taken back too.
    shell.responsive(false);
    shell.fake.platform.loop.fireDelayed();
    ASSERT_EQ(shell.fake.platform.openDialogs.size(), 1u);
    shell.end(End::Crashed, 400s);
    EXPECT_TRUE(shell.fake.platform.openDialogs.empty());
    EXPECT_EQ(shell.view().terminations, 0);
}

TEST(PageRecovery, NothingHappensToAWindowThatIsGone) {
    RecoveryShell shell;
    shell.end(End::Crashed);
    shell.end(End::Crashed, 1s);
    auto loads = shell.view().loads.size();
    auto* window = shell.fake.platform.windows[0];
    auto owned = std::move(shell.fake.state->windows.at("main"));
    shell.fake.state->windows.clear();
    shell.fake.platform.loop.fireDelayed();
    EXPECT_EQ(window->view.loads.size(), loads);
}

TEST(PageHeartbeat, ThreeBeatsWithoutAnAnswerMeanThePageStoppedAndTheNextAnswerThatItIsBack) {
    testing::FakeShell fake;
    ASSERT_TRUE(fake.handle().createWindow({.label = "main"}));
    auto& view = fake.platform.windows[0]->view;
    std::vector<bool> reports;
    auto heartbeat = std::make_shared<PageHeartbeat>(
        fake.handle(), "main", [&](bool responsive) { reports.push_back(responsive); });
    auto beats = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(fake.platform.loop.delayed.size(), 1u);
            EXPECT_EQ(fake.platform.loop.delayed[0].delay, PageHeartbeat::kBeat);
            fake.platform.loop.fireDelayed();
        }
    };
    heartbeat->start();

    // A page that answers every beat is never reported.
    for (int i = 0; i < 5; ++i) {
        beats(1);
        ASSERT_EQ(view.probes.size(), 1u);
        view.answerProbes();
    }
    EXPECT_TRUE(reports.empty());

    // Stuck: reported once, on the third beat without an answer, and the
    // probes in flight stay few however long it lasts.
    beats(3);
    EXPECT_TRUE(reports.empty());
    beats(1);
    EXPECT_EQ(reports, std::vector<bool>{false});
    beats(10);
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_EQ(view.probes.size(), 3u);
    view.answerProbes();
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));

    // Probes that died with the page's process are no answer from the next.
    beats(4);
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
    heartbeat->onPageProcessEnded();
    view.answerProbes();
    EXPECT_EQ(reports.size(), 3u);
    beats(3);
    EXPECT_EQ(reports.size(), 3u);  // a fresh count: two beats so far without an answer

    // The window is gone: the beats end.
    auto owned = std::move(fake.state->windows.at("main"));
    fake.state->windows.clear();
    fake.platform.loop.fireDelayed();
    EXPECT_TRUE(fake.platform.loop.delayed.empty());
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

// A heartbeat on a window of the fake, its reports kept, its beats fired by hand.
struct BeatingHeart {
    testing::FakeShell fake;
    std::vector<bool> reports;
    std::shared_ptr<PageHeartbeat> heartbeat;

    BeatingHeart() {
        EXPECT_TRUE(fake.handle().createWindow({.label = "main"}));
        heartbeat = std::make_shared<PageHeartbeat>(
            fake.handle(), "main", [this](bool responsive) { reports.push_back(responsive); });
        heartbeat->start();
    }
    void beats(int n) {
        for (int i = 0; i < n; ++i)
            fake.platform.loop.fireDelayed();
    }
};

// A prompt holds the page's process for as long as the trader takes: no
// question then, and a page that hangs after it closes is still caught.
TEST(PageHeartbeat, APageWaitingOnItsDialogIsNotStopped) {
    BeatingHeart rig;
    auto& reports = rig.reports;
    auto& heartbeat = rig.heartbeat;
    auto beats = [&](int n) { rig.beats(n); };
    beats(2);  // two beats without an answer, then the prompt shows
    heartbeat->onDialog(true);
    beats(60);
    EXPECT_TRUE(reports.empty());

    // Closed: the count starts afresh, and a page that then loops is stopped
    // three beats later, as any other.
    heartbeat->onDialog(false);
    beats(2);
    EXPECT_TRUE(reports.empty());
    beats(1);
    EXPECT_EQ(reports, std::vector<bool>{false});

    // A dialog shown by a page already reported stopped (it was busy before
    // it asked) takes the report back; a second dialog keeps the pause
    // until both have closed.
    heartbeat->onDialog(true);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
    heartbeat->onDialog(true);
    heartbeat->onDialog(false);
    beats(10);
    EXPECT_EQ(reports.size(), 2u);
    heartbeat->onDialog(false);
    heartbeat->onDialog(false);  // a close too many changes nothing
    beats(4);
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace velmora::app
