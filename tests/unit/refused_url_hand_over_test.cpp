#include "app/refused_url_hand_over.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// The opener's calls as the worker makes them, and a clock the test moves.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> opened;
    std::vector<std::thread::id> threads;
    std::vector<std::string> warnings;
    TimePoint now{};
    bool holdOpener = false;

    RefusedUrlHandOver make() {
        return RefusedUrlHandOver(
            [this](const std::string& url) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !holdOpener; });
                opened.push_back(url);
                threads.push_back(std::this_thread::get_id());
                changed.notify_all();
            },
            [this](std::string_view line) { warnings.emplace_back(line); }, [this] { return now; });
    }
    void waitOpened(std::size_t count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return opened.size() >= count; }))
            << opened.size() << " of " << count;
    }
};

TEST(RefusedUrlHandOver, APersonsClicksAreOpenedInOrderOnOneThreadOfItsOwn) {
    Recorder r;
    auto handOver = r.make();
    for (const char* url : {"https://a.example/", "mailto:b@c.example", "https://a.example/x"}) {
        EXPECT_TRUE(handOver.submit(url));
        r.now += 300ms;
    }
    r.now += 2s;
    EXPECT_TRUE(handOver.submit("https://a.example/"));  // again, a while later
    r.waitOpened(4);
    EXPECT_EQ(r.opened, (std::vector<std::string>{"https://a.example/", "mailto:b@c.example",
                                                  "https://a.example/x", "https://a.example/"}));
    for (auto id : r.threads) {
        EXPECT_EQ(id, r.threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_TRUE(r.warnings.empty());
}

TEST(RefusedUrlHandOver, AUrlRepeatedWithinASecondOfItsLastRefusalIsOpenedOnce) {
    Recorder r;
    auto handOver = r.make();
    // A page setting the same location every 10 ms for 5 s.
    int queued = 0;
    for (int i = 0; i < 500; ++i, r.now += 10ms)
        queued += handOver.submit("https://x.example/");
    EXPECT_EQ(queued, 1);
    r.now += 1s;
    EXPECT_TRUE(handOver.submit("https://x.example/"));
    r.waitOpened(2);
    EXPECT_TRUE(r.warnings.empty());
}

TEST(RefusedUrlHandOver, ALoopedUrlThatADistinctFloodCrowdedOutIsStillOpenedOnce) {
    Recorder r;
    auto handOver = r.make();
    // A frame's distinct URLs take the first second's places before the
    // page's own loop on one URL is seen; both run every 10 ms for 5 s.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(handOver.submit("https://flood.example/" + std::to_string(i)));
    r.waitOpened(5);  // so only the rate limit, not the queue, holds the next
    int loopQueued = 0;
    int floodQueued = 5;
    for (int i = 5; i < 500; ++i, r.now += 10ms) {
        loopQueued += handOver.submit("https://x.example/");
        floodQueued += handOver.submit("https://flood.example/" + std::to_string(i));
    }
    EXPECT_EQ(loopQueued, 1);
    // Every URL queued is waited for: the worker must not still be opening
    // one when the recorder goes.
    r.waitOpened(static_cast<std::size_t>(loopQueued + floodQueued));
    std::lock_guard lock(r.mutex);
    EXPECT_EQ(std::count(r.opened.begin(), r.opened.end(), "https://x.example/"), 1);
}

TEST(RefusedUrlHandOver, AtMostFiveUrlsASecondAndOneWarningPerBurst) {
    Recorder r;
    auto handOver = r.make();
    // Distinct URLs every 10 ms for 5 s: one burst.
    int queued = 0;
    for (int i = 0; i < 500; ++i, r.now += 10ms)
        queued += handOver.submit("https://x.example/" + std::to_string(i));
    EXPECT_LE(queued, 25);
    EXPECT_GE(queued, 5);
    r.waitOpened(static_cast<std::size_t>(queued));
    EXPECT_EQ(r.warnings, std::vector<std::string>{RefusedUrlHandOver::burstWarning()});

    // Quiet for a second: the next burst is told again.
    r.now += 1s;
    for (int i = 0; i < 10; ++i)
        queued += handOver.submit("https://y.example/" + std::to_string(i));
    EXPECT_EQ(r.warnings.size(), 2u);
    r.waitOpened(static_cast<std::size_t>(queued));
}

TEST(RefusedUrlHandOver, NeverWaitsForAnOpenerThatHangsAndHoldsNoMoreThanASecondsWorth) {
    Recorder r;
    r.holdOpener = true;
    auto handOver = r.make();
    int queued = 0;
    for (int second = 0; second < 10; ++second) {
        for (int i = 0; i < 20; ++i, r.now += 50ms)
            queued += handOver.submit("https://h.example/" + std::to_string(second) + "-" +
                                      std::to_string(i));
    }
    // One taken by the held opener, five waiting behind it.
    EXPECT_LE(queued, 6);
    {
        std::lock_guard lock(r.mutex);
        r.holdOpener = false;
        r.changed.notify_all();
    }
    r.waitOpened(static_cast<std::size_t>(queued));
}

// A page's URL reaches the opener only as a web, mail or telephone link: any
// other scheme would start whatever program registered a handler for it.
TEST(RefusedUrlHandOver, OnlyWebMailAndTelephoneLinksReachTheOpenerTheRestOneLineABurst) {
    Recorder r;
    auto handOver = r.make();
    const char* opened[] = {"https://a.example/", "HTTP://b.example/", "mailto:c@d.example",
                            "tel:+551140028922"};
    const char* refused[] = {"smb://share.example/x",   "ssh://root@host.example",
                             "zoommtg://join?confno=1", "file:///etc/passwd",
                             "javascript:alert(1)",     "httpx://a.example/",
                             "https+x://a.example/",    "no-colon-at-all",
                             ":empty-scheme",           "1http://a.example/"};
    for (const char* url : refused) {
        EXPECT_FALSE(handOver.submit(url)) << url;
        EXPECT_FALSE(RefusedUrlHandOver::opensScheme(url)) << url;
        r.now += 100ms;
    }
    for (const char* url : opened) {
        EXPECT_TRUE(handOver.submit(url)) << url;
        r.now += 300ms;
    }
    r.waitOpened(4);
    EXPECT_EQ(r.opened, std::vector<std::string>(std::begin(opened), std::end(opened)));
    // Ten refusals 100 ms apart are one burst: one line, naming the first.
    EXPECT_EQ(r.warnings,
              std::vector<std::string>{"navigation: a refused URL of scheme smb: is not "
                                       "opened; the desktop gets only http, https, "
                                       "mailto and tel links"});
    r.now += 1s;
    EXPECT_FALSE(handOver.submit("no-colon-at-all"));
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_EQ(r.warnings[1],
              "navigation: a refused URL is not opened; the desktop gets only http, "
              "https, mailto and tel links");
}

}  // namespace
}  // namespace velmora::app
