#include "shell/deferred_platform.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"

namespace velmora::shell {
namespace {

TEST(DeferredPlatform, KeepsTheMenuUntilLoadedAndReportsAMissingBackend) {
    testing::FakeEventLoop loop;
    DeferredPlatform platform(loop, "/nonexistent/velmora-gtk.so");
    EXPECT_EQ(&platform.eventLoop(), &loop);
    EXPECT_TRUE(platform.installMenu(MenuBar{}, nullptr));
    EXPECT_FALSE(platform.loaded());

    auto loaded = platform.load();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find("cannot load /nonexistent/velmora-gtk.so"),
              std::string::npos);
    auto window = platform.createWindow({.label = "main"}, {});
    EXPECT_FALSE(window);
    int response = -1;
    platform.presentDialog({}, nullptr, [&](int r) { response = r; });
    EXPECT_EQ(response, 0);
}

TEST(DeferredPlatform, BackendIsLookedForBesideTheExecutable) {
    std::string path = backendModuleBesideExecutable();
    auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(path, (folder / "velmora-gtk.so").string());
}

}  // namespace
}  // namespace velmora::shell
