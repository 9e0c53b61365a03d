/*
 * These tests follow a failed page load from its classification, through the waiting time, to the
 * retries a window makes. Classification and schedule are checked as plain tables. The rest drive
 * a fake shell: the helper hands a failure or an arrived page to the window's hooks, drains the
 * loop, and the tests then read the recorded loads, log lines and pending delays. Time never
 * really passes, since delayed tries run when the test fires them.
 */
#include "app/load_retry.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/load_retry_schedule.hpp"
#include "fake_platform.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Class = LoadFailureClass;

// The domain travels as text because a GQuark's number is handed out at run time, while its string
// stays the same; the table below can therefore mix GLib domains with literal names.
shell::LoadFailure gerror(GQuark domain, int code) {
    return {.url = "http://plataforma.test/", .domain = g_quark_to_string(domain), .code = code};
}

// The class depends on domain and code together: within WebKitNetworkError, 300 is retried while
// 301 and 302 are not. A refused certificate needs neither, as the flag alone gives NotSafe.
TEST(LoadFailureClass, OnlyTheNetworkAndRefusedSecurityAreTriedAgain) {
    struct Case {
        const char* name;
        shell::LoadFailure failure;
        Class expected;
    };
    const Case cases[] = {
        {"refused", gerror(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED), Class::Network},
        {"no route", gerror(G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE), Class::Network},
        {"no network", gerror(G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE), Class::Network},
        {"reset", gerror(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED), Class::Network},
        {"cut mid-answer", gerror(G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT), Class::Network},
        {"time-out", gerror(G_IO_ERROR, G_IO_ERROR_TIMED_OUT), Class::Network},
        {"no host", gerror(G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND), Class::Network},
        {"not connected", gerror(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED), Class::Network},
        {"proxy down", gerror(G_IO_ERROR, G_IO_ERROR_PROXY_FAILED), Class::Network},
        {"name not resolved", gerror(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND), Class::Network},
        {"resolver busy", gerror(G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE),
         Class::Network},
        {"engine transport", {.domain = "WebKitNetworkError", .code = 300}, Class::Network},
        {"certificate", {.certificateRefused = true}, Class::NotSafe},
        {"handshake", gerror(G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE), Class::NotSafe},
        {"cancelled by the engine", {.domain = "WebKitNetworkError", .code = 302}, Class::NotOurs},
        {"cancelled by GIO", gerror(G_IO_ERROR, G_IO_ERROR_CANCELLED), Class::NotOurs},
        {"navigation policy", {.domain = "WebKitPolicyError", .code = 102}, Class::NotOurs},
        {"unknown scheme", {.domain = "WebKitNetworkError", .code = 301}, Class::NotOurs},
        {"another domain's code 39",
         {.domain = "soup-session-error-quark", .code = 39},
         Class::NotOurs},
        {"permission", gerror(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED), Class::NotOurs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyLoadFailure(c.failure), c.expected) << c.name;
}

TEST(LoadRetrySchedule, DoublesFromTwoSecondsUpToAMinute) {
    // The wait is 2 to the power of the failure count, held between 2 and 60: five failures give
    // 32, six would give 64 and are cut to 60. A million failures checks that the count cannot
    // overflow the doubling.
    const std::pair<int, int> cases[] = {{0, 2},  {1, 2},  {2, 4},  {3, 8},   {4, 16},
                                         {5, 32}, {6, 60}, {7, 60}, {40, 60}, {1000000, 60}};
    for (auto [failures, seconds] : cases)
        EXPECT_EQ(loadRetryDelay(failures).count(), seconds) << failures;
}

constexpr const char* kPage = "https://plataforma.test/carteira?aba=2";

// A shell over the fake whose one window has a load retry, writing its lines
// where the test reads them.
struct RetryShell {
    RetryShell() {
        // Has to be set before createWindow below, which runs it to build the retry and fill in
        // the hooks. It captures this, so a RetryShell must stay where it was built.
        fake.state->options.watchPage = [this](shell::ShellHandle& app, const std::string& label,
                                               shell::WebViewHooks& hooks) {
            retry = std::make_shared<LoadRetry>(
                app, label, [this](const std::string& line) { lines.push_back(line); });
            // Each hook holds its own share of the retry, which keeps it alive as long as the
            // hooks can be called.
            hooks.onLoadFailed = [r = retry](shell::WebView&, const shell::LoadFailure& f) {
                return r->onLoadFailed(f);
            };
            hooks.onLoadCommitted = [r = retry](shell::WebView&, const std::string& url) {
                r->onLoadCommitted(url);
            };
        };
        EXPECT_TRUE(fake.handle().createWindow({.label = "main", .url = kPage}));
    }
    testing::FakeWebView& view() { return fake.platform.windows.at(0)->view; }
    // Returns the hook's answer: true when the retry takes the failure over, false when it is left
    // to the engine. Draining runs work already queued but leaves delayed tries pending.
    bool fail(shell::LoadFailure failure) {
        bool handled = fake.platform.hooks.at(0).onLoadFailed(view(), failure);
        fake.platform.loop.drain();
        return handled;
    }
    bool refused() { return fail(gerror(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)); }
    void commit(const std::string& url) {
        fake.platform.hooks.at(0).onLoadCommitted(view(), url);
        fake.platform.loop.drain();
    }
    std::vector<std::chrono::milliseconds> pendingDelays() {
        return fake.platform.loop.pendingDelays();
    }

    testing::FakeShell fake;
    std::shared_ptr<LoadRetry> retry;
    std::vector<std::string> lines;
};

using Strings = std::vector<std::string>;

// Builds the local page's address as the retry should load it: the reason, the seconds until the
// next try, and kPage percent-encoded so its own "?" and "=" stay inside the "to" value. It fits
// only failures whose url is kPage.
std::string unreachable(const char* why, int in) {
    return std::string("app://localhost/unreachable.html?why=") + why +
           "&in=" + std::to_string(in) + "&to=https%3A%2F%2Fplataforma.test%2Fcarteira%3Faba%3D2";
}

TEST(LoadRetry, ShowsTheLocalPageAndTriesAgainBackingOffUntilAPageArrives) {
    RetryShell shell;
    auto failure = gerror(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
    failure.url = kPage;
    failure.message = "Could not connect: Connection refused";

    EXPECT_TRUE(shell.fail(failure));
    EXPECT_EQ(shell.view().loads, Strings{unreachable("network", 2)});
    EXPECT_EQ(shell.lines,
              Strings{std::string("page: the web view could not reach ") + kPage +
                      " (Could not connect: Connection refused); trying again in 2 s"});
    EXPECT_TRUE(shell.fake.platform.networkListeners.size() == 1);
    shell.commit(unreachable("network", 2));  // the local page arriving changes nothing
    EXPECT_EQ(shell.pendingDelays(), (std::vector<std::chrono::milliseconds>{2s}));
    // Runs the 2 s try at once, and it loads the real page rather than the local one.
    shell.fake.platform.loop.fireDelayed();
    EXPECT_EQ(shell.view().loads.back(), kPage);

    // The first failure used up the 2 s step, so these are failures two to seven. Each round must
    // give exactly two loads, the local page and then the retry, and the last two show the wait
    // staying at 60.
    for (int wait : {4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(wait);
        shell.view().loads.clear();
        EXPECT_TRUE(shell.fail(failure));
        shell.fake.platform.loop.fireDelayed();
        EXPECT_EQ(shell.view().loads, (Strings{unreachable("network", wait), kPage}));
    }

    // The page arrives: the next failure starts from 2 s again.
    shell.commit(kPage);
    shell.view().loads.clear();
    EXPECT_TRUE(shell.fail(failure));
    EXPECT_EQ(shell.view().loads, Strings{unreachable("network", 2)});
    EXPECT_EQ(shell.fake.platform.networkListeners.size(), 1u);  // one monitor watch, ever
}

// A refused certificate changes only the reason shown: the wait starts at 2 s too, and the next
// try asks for the same address.
TEST(LoadRetry, ACertificateIsNeverBypassedButTriedAgainTheSameWay) {
    RetryShell shell;
    EXPECT_TRUE(shell.fail({.url = kPage, .message = "x", .certificateRefused = true}));
    EXPECT_EQ(shell.view().loads, Strings{unreachable("unsafe", 2)});
    shell.fake.platform.loop.fireDelayed();
    EXPECT_EQ(shell.view().loads.back(), kPage);
}

TEST(LoadRetry, FailuresThatAreNotTheNetworkAreLeftToTheEngine) {
    RetryShell shell;
    EXPECT_FALSE(shell.fail({.url = kPage, .domain = "WebKitNetworkError", .code = 302}));
    EXPECT_FALSE(shell.fail({.url = kPage, .domain = "WebKitPolicyError", .code = 102}));
    // A time-out counts as a network failure, but here it is the local page itself that failed.
    // Taking it over would answer that failure by loading the same page again.
    auto local = gerror(G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    local.url = unreachable("network", 2);
    EXPECT_FALSE(shell.fail(local));
    EXPECT_TRUE(shell.view().loads.empty());
    EXPECT_TRUE(shell.pendingDelays().empty());
    // Nothing failed for the network: the monitor is never made.
    EXPECT_TRUE(shell.fake.platform.networkListeners.empty());
}

TEST(LoadRetry, TheNetworkComingBackTriesOnceAtOnce) {
    RetryShell shell;
    shell.refused();
    // Losing the network starts nothing: the one load is still the local page.
    shell.fake.platform.networkChanged(false);
    shell.fake.platform.loop.drain();
    EXPECT_EQ(shell.view().loads.size(), 1u);

    shell.fake.platform.networkChanged(true);
    shell.fake.platform.loop.drain();
    // The try goes to the address that failed, not to kPage, with which the window was opened.
    EXPECT_EQ(shell.view().loads.back(), "http://plataforma.test/");
    EXPECT_EQ(shell.lines.back(),
              "page: the network is available again; trying http://plataforma.test/ now");
    // A monitor reporting change after change brings no further load, and the
    // scheduled try is overtaken.
    shell.fake.platform.networkChanged(true);
    // Firing the timer adds nothing to the two loads so far, the local page and the immediate try.
    shell.fake.platform.loop.fireDelayed();
    EXPECT_EQ(shell.view().loads.size(), 2u);

    // Once a page arrived, the network's news loads nothing.
    shell.commit("http://plataforma.test/");
    shell.fake.platform.networkChanged(true);
    shell.fake.platform.loop.drain();
    EXPECT_EQ(shell.view().loads.size(), 2u);
}

TEST(LoadRetry, APageThatArrivesMeanwhileCancelsThePendingTry) {
    RetryShell shell;
    shell.refused();
    shell.commit("app://localhost/stopped.html");
    shell.fake.platform.loop.fireDelayed();
    EXPECT_EQ(shell.view().loads.size(), 1u);
}

}  // namespace
}  // namespace velmora::app
