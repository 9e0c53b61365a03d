/*
 * Covers the in-memory table of window records: restoring a window from it, following window
 * events, and refreshing it before a save. A fake window logs the calls it receives and can be
 * told to fail one by name, which makes order and early exits visible. Snapshots of the table show
 * what was recorded.
 */
#include "services/window_state_store.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"

namespace velmora::services {
namespace {

using Kind = shell::WindowEvent::Kind;
using Log = std::vector<std::string>;

// Position 0,0 is where the maximized window sits; 200,150 is the earlier position, the one a
// restore has to use.
const WindowStateRecord kMaximized{1300, 800, 0, 0, 200, 150, true, true, true, false};

class WindowStateStoreTest : public ::testing::Test {
  protected:
    testing::FakeWindow window;
    WindowStateStore store;

    WindowStateRecord record() { return store.snapshot().at("main"); }
    // Changes only what the event carries; the fake window keeps its own size and position, so a
    // test can make the two disagree and see which one is used.
    void event(Kind kind, shell::Size size = {}, shell::Position position = {}) {
        store.onWindowEvent(window, "main", kAllStateFlags, {kind, size, position});
    }
};

TEST_F(WindowStateStoreTest, MaximizedRecordIsPlacedAtItsEarlierPositionThenMaximized) {
    store.replaceTable({{"main", kMaximized}});
    ASSERT_TRUE(store.restore(window, kAllStateFlags));
    // Size and position come before maximizing, so the window has its normal geometry to go back
    // to. Showing and focusing come last, when the window is already in place.
    EXPECT_EQ(window.log, (Log{"setDecorations", "setOuterPosition", "setInnerSize", "maximize",
                               "setFullscreen", "show", "setFocus"}));
    EXPECT_EQ(window.position, (shell::Position{200, 150}));
    EXPECT_EQ(window.size, (shell::Size{1300, 800}));
    EXPECT_TRUE(window.maximized && window.focused);
}

TEST_F(WindowStateStoreTest, PositionIsAppliedOnlyWhenAMonitorHoldsACorner) {
    window.monitors = {{{0, 0}, {1920, 1080}, 1.0}, {{1920, 0}, {1280, 1024}, 1.0}};
    struct Case {
        std::int32_t x, y;
        bool applied;
    };
    const Case cases[] = {
        {100, 100, true},     // inside the first monitor
        {3000, 900, true},    // inside the second
        {-500, -300, true},   // only the bottom-right corner is on screen
        {3200, 0, false},     // right edges are exclusive: 3200 is past the second
        {-600, -400, true},   // the bottom-right corner is exactly (0, 0)
        {-601, -401, false},  // one pixel further and no corner is on screen
        {5000, 5000, false},  // a display that is gone
    };
    // The top-left and bottom-right rows turn on the 600x400 size: from -500,-300 the far corner
    // is 100,100, on screen; from -601,-401 it is -1,-1, off it. The second monitor covers x from
    // 1920 up to but not including 1920 + 1280 = 3200.
    for (const auto& c : cases) {
        // A fresh window forgets the position applied by the previous case; its monitors have to
        // be set again.
        window = testing::FakeWindow();
        window.monitors = {{{0, 0}, {1920, 1080}, 1.0}, {{1920, 0}, {1280, 1024}, 1.0}};
        store.replaceTable({{"main", {600, 400, c.x, c.y, 0, 0, false, true, true, false}}});
        ASSERT_TRUE(store.restore(window, kAllStateFlags));
        EXPECT_EQ(window.position == (shell::Position{c.x, c.y}), c.applied) << c.x << "," << c.y;
        EXPECT_EQ(window.size, (shell::Size{600, 400})) << "size applies either way";
    }
}

TEST_F(WindowStateStoreTest, WithoutARecordTheWindowIsRecordedAsItIs) {
    window.size = {1440, 900};
    window.position = {240, 90};
    // A record equal to the default is no record.
    for (auto table : {WindowStateTable{}, WindowStateTable{{"main", {}}}}) {
        window.log.clear();
        store.replaceTable(table);
        ASSERT_TRUE(store.restore(window, kAllStateFlags));
        EXPECT_EQ(window.log, (Log{"show", "setFocus"}));
        // The store fills in the missing record from the window's current geometry, so later
        // events have something to update. The previous position stays 0,0.
        EXPECT_EQ(record(), (WindowStateRecord{1440, 900, 240, 90, 0, 0}));
    }
}

TEST_F(WindowStateStoreTest, FirstFailingStepEndsTheRestore) {
    store.replaceTable({{"main", kMaximized}});
    window.failing = {"setInnerSize"};
    EXPECT_FALSE(store.restore(window, kAllStateFlags));
    // The failing call is itself logged, but nothing follows it: the window is neither maximized
    // nor shown.
    EXPECT_EQ(window.log, (Log{"setDecorations", "setOuterPosition", "setInnerSize"}));
}

TEST_F(WindowStateStoreTest, EventsCausedByTheRestoreAreDropped) {
    store.replaceTable({{"main", {600, 400, 10, 20, 0, 0, false, true, true, false}}});
    // Runs inside the restore, after each window call, as a window system reporting the change at
    // once would. The bogus 999,999 and 1x1 must not overwrite the record being applied.
    window.afterOp = [&](const std::string& op) {
        if (op == "setOuterPosition")
            event(Kind::Moved, {}, {999, 999});
        if (op == "setInnerSize")
            event(Kind::Resized, {1, 1});
    };
    ASSERT_TRUE(store.restore(window, kAllStateFlags));
    EXPECT_EQ(record(), (WindowStateRecord{600, 400, 10, 20, 0, 0, false, true, true, false}));
}

TEST_F(WindowStateStoreTest, MovesAndResizesFollowTheWindowUnlessMinimizedOrMaximized) {
    store.replaceTable({{"main", {600, 400, 10, 20, 0, 0, false, true, true, false}}});
    // The window says 700x500 and the event 1x1: a resize trusts the window's own answer. A move
    // takes the event's position and shifts the old one, 10,20, into the previous position.
    window.size = {700, 500};
    event(Kind::Resized, {1, 1});
    event(Kind::Moved, {}, {30, 40});
    EXPECT_EQ(record(), (WindowStateRecord{700, 500, 30, 40, 10, 20, false, true, true, false}));

    // Geometry reported while minimized or maximized is not the normal one, so recording it would
    // lose the size and position to go back to.
    window.minimized = true;
    window.size = {10, 10};
    event(Kind::Resized, {10, 10});
    event(Kind::Moved, {}, {-32000, -32000});
    window.minimized = false;
    window.maximized = true;
    window.size = {1920, 1050};
    event(Kind::Resized, {1920, 1050});
    EXPECT_EQ(record(), (WindowStateRecord{700, 500, 30, 40, 10, 20, false, true, true, false}));

    // An undecorated window is never taken for maximized; a failed size query
    // falls back to the size the event carried.
    window.decorated = false;
    window.failing = {"innerSize"};
    // The window is still flagged maximized and still holds 1920x1050, so 1800x1000 can only have
    // come from the event.
    event(Kind::Resized, {1800, 1000});
    EXPECT_EQ(record().width, 1800u);
    EXPECT_EQ(record().height, 1000u);
}

TEST_F(WindowStateStoreTest, UpdateKeepsGeometryOfMinimizedOrMaximizedWindowsAndNeverZero) {
    const WindowStateRecord before{600, 400, 10, 20, 1, 2, false, true, true, false};
    struct Case {
        const char* name;
        bool minimized, maximized;
        shell::Size size;
        WindowStateRecord expected;
    };
    const Case cases[] = {
        {"normal", false, false, {800, 700}, {800, 700, 50, 60, 1, 2, false, true, true, true}},
        {"minimized", true, false, {800, 700}, {600, 400, 10, 20, 1, 2, false, true, true, true}},
        {"maximized", false, true, {800, 700}, {600, 400, 10, 20, 1, 2, true, true, true, true}},
        {"zero width", false, false, {0, 700}, {600, 400, 50, 60, 1, 2, false, true, true, true}},
        {"zero height", false, false, {800, 0}, {600, 400, 50, 60, 1, 2, false, true, true, true}},
    };
    // Flags are refreshed in every row, while geometry is taken only from a normal window. A zero
    // in either dimension keeps the whole old size, 600x400, but the new position is still taken.
    // The previous position stays 1,2, since an update is not a move.
    for (const auto& c : cases) {
        window.minimized = c.minimized;
        window.maximized = c.maximized;
        window.size = c.size;
        window.position = {50, 60};
        window.fullscreen = true;
        WindowStateRecord r = before;
        ASSERT_TRUE(updateWindowState(window, r, kAllStateFlags)) << c.name;
        EXPECT_EQ(r, c.expected) << c.name;
    }
    // A failed query is reported to the caller instead of being taken as "not minimized".
    window.failing = {"isMinimized"};
    WindowStateRecord r = before;
    EXPECT_FALSE(updateWindowState(window, r, kAllStateFlags));
}

TEST_F(WindowStateStoreTest, CloseRequestRefreshesAndSaveWritesOpenWindowsOnly) {
    store.replaceTable({{"main", {600, 400, 10, 20, 0, 0, false, true, true, false}},
                        {"gone", {1, 2, 3, 4, 5, 6, true, false, false, true}}});
    window.size = {900, 800};
    window.position = {70, 80};
    // Closing reads size and position from the window, as the event carries neither. Unlike a
    // move, it leaves the previous position at 0,0.
    event(Kind::CloseRequested);
    EXPECT_EQ(record(), (WindowStateRecord{900, 800, 70, 80, 0, 0, false, true, true, false}));

    // Changed without an event, so 90 can reach the written table only if the save queries the
    // window again.
    window.position = {90, 95};
    WindowStateTable written;
    // The lookup returns null for "gone", which has no open window; its record must be written as
    // it was, so that closing one window does not erase its saved state.
    auto open = [&](const std::string& label) { return label == "main" ? &window : nullptr; };
    ASSERT_TRUE(store.save(kAllStateFlags, open, [&](const WindowStateTable& t) {
        written = t;
        return Status{};
    }));
    EXPECT_EQ(written.at("main").x, 90);
    EXPECT_EQ(written.at("gone"), (WindowStateRecord{1, 2, 3, 4, 5, 6, true, false, false, true}));

    // One failed query must stop the save before the writer is called, so a half-refreshed table
    // does not replace the stored one.
    window.failing = {"isVisible"};
    bool wrote = false;
    EXPECT_FALSE(store.save(kAllStateFlags, open, [&](const WindowStateTable&) {
        wrote = true;
        return Status{};
    }));
    EXPECT_FALSE(wrote);
}

}  // namespace
}  // namespace velmora::services
