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
    for (const auto& c : cases) {
        auto got = fitToWorkArea(wanted, minimum, c.workArea, kFrameAllowance);
        EXPECT_EQ(got.size, c.expected.size) << c.screen;
        EXPECT_EQ(got.minimum, c.expected.minimum) << c.screen;
    }
}

TEST(WindowFit, CentresInTheWorkAreaOrPinsToItsCorner) {
    EXPECT_EQ(centredIn({{0, 28}, {1920, 1052}}, {1456, 948}), (Position{232, 80}));
    EXPECT_EQ(centredIn({{1920, 0}, {1280, 1024}}, {1000, 600}), (Position{2060, 212}));
    EXPECT_EQ(centredIn({{-1280, 0}, {1280, 1024}}, {2000, 2000}), (Position{-1280, 0}));
}

}  // namespace
}  // namespace velmora::shell
