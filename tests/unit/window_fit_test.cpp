/*
 * Checks the arithmetic that places a window on a monitor: shrinking it to the free area, centring
 * it there, and turning an area given in device pixels into logical ones. The tests share nothing
 * and compare plain values, so they need no display.
 */
#include "shell/window_fit.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(WindowFit, OpensAtTheLargestSizeThatFitsTheWorkArea) {
    const Size wanted{1440, 900}, minimum{1024, 640};
    struct Case {
        const char* screen;
        Size workArea;
        FittedSize expected;
    };
    const Case cases[] = {
        {"room to spare", {1920, 1052}, {{1440, 900}, {1024, 640}}},
        {"exactly the window and its frame", {1456, 948}, {{1440, 900}, {1024, 640}}},
        {"a 1366x768 laptop less a panel", {1366, 740}, {{1350, 692}, {1024, 640}}},
        {"1920x1080 at 200%", {960, 540}, {{944, 492}, {944, 492}}},
        {"narrow but tall", {1000, 2000}, {{984, 900}, {984, 640}}},
        {"unknown work area", {0, 0}, {{1440, 900}, {1024, 640}}},
        {"smaller than the frame", {10, 20}, {{1, 1}, {1, 1}}},
    };
    // The rows imply a frame allowance of 16 by 48: 1366x740 leaves 1350x692. Each axis is fitted
    // by itself, and the minimum drops with the size where it would exceed it, as at 944x492. A
    // negative remainder becomes 1.
    for (const auto& c : cases) {
        auto got = fitToWorkArea(wanted, minimum, c.workArea, kFrameAllowance);
        EXPECT_EQ(got.size, c.expected.size) << c.screen;
        EXPECT_EQ(got.minimum, c.expected.minimum) << c.screen;
    }
}

TEST(WindowFit, CentresInTheWorkAreaOrPinsToItsCorner) {
    // Half the spare room is added to the area's own origin: 28 + (1052 - 948) / 2 = 80. An
    // oversized window starts at the corner instead of before it.
    EXPECT_EQ(centredIn({{0, 28}, {1920, 1052}}, {1456, 948}), (Position{232, 80}));
    EXPECT_EQ(centredIn({{1920, 0}, {1280, 1024}}, {1000, 600}), (Position{2060, 212}));
    EXPECT_EQ(centredIn({{-1280, 0}, {1280, 1024}}, {2000, 2000}), (Position{-1280, 0}));
}

TEST(WindowFit, AMonitorReportedInDevicePixelsIsBroughtToLogicalOnes) {
    const Rect work{{0, 0}, {1920, 1080}};
    struct Case {
        const char* layout;
        Size monitor;
        OutputMode output;
        Rect expected;
    };
    const Case cases[] = {
        {"device-pixel layout at 200 %", {1920, 1080}, {{1920, 1080}, 2}, {{0, 0}, {960, 540}}},
        {"the same output turned a quarter", {1920, 1080}, {{1080, 1920}, 2}, {{0, 0}, {960, 540}}},
        {"unscaled output", {1920, 1080}, {{1920, 1080}, 1}, work},
        {"logical layout: already divided", {1920, 1080}, {{3840, 2160}, 2}, work},
        {"fractional 150 % (reported scale 2)", {1920, 1080}, {{2880, 1620}, 2}, work},
        {"no output known", {1920, 1080}, {{0, 0}, 2}, work},
    };
    // The area is divided only when the monitor's size equals the output's mode, in either
    // orientation.
    for (const auto& c : cases)
        EXPECT_EQ(logicalArea(work, c.monitor, c.output), c.expected) << c.layout;
    // The work area keeps its panels' offset, divided the same way.
    EXPECT_EQ(logicalArea({{0, 64}, {1920, 1016}}, {1920, 1080}, {{1920, 1080}, 2}),
              (Rect{{0, 32}, {960, 508}}));
}

}  // namespace
}  // namespace velmora::shell
