/*
 * Checks how DeferredPlatform behaves when its window-system module is missing or cannot be
 * loaded: the event loop and the menu work beforehand, load reports the reason, and later calls
 * fail or answer instead of hanging.
 */
#include "shell/deferred_platform.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "loopback_server.hpp"
#include "temp_dir.hpp"

namespace velmora::shell {
namespace {

TEST(DeferredPlatform, KeepsTheMenuUntilLoadedAndReportsABadModule) {
    // A bad image is also tried from a file, which goes to the cache folder.
    testing::TempDir cache;
    testing::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
    testing::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    // The four magic bytes of an ELF file with nothing behind them.
    const std::byte garbage[] = {std::byte{0x7f}, std::byte{'E'}, std::byte{'L'}, std::byte{'F'}};
    struct Case {
        std::span<const std::byte> image;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no window-system module in this program"},
        {garbage, "cannot load the window-system module: "},
    };
    for (const auto& c : cases) {
        testing::FakeEventLoop loop;
        DeferredPlatform platform(loop, c.image, {"com.velmora.x", "Velmora FT"});
        EXPECT_EQ(&platform.eventLoop(), &loop);
        EXPECT_TRUE(platform.installMenu(MenuBar{}, nullptr));

        auto loaded = platform.load();
        ASSERT_FALSE(loaded);
        // Just the beginning is compared, because the loader's own explanation follows it in the
        // second case.
        EXPECT_EQ(loaded.error().message.substr(0, c.message.size()), c.message);
        EXPECT_FALSE(platform.loaded());
        EXPECT_FALSE(platform.createWindow({.label = "main"}, {}));
        // Starts at -1 so that a callback that never ran can be told from the answer 0.
        int response = -1;
        platform.presentDialog({}, nullptr, [&](int r) { response = r; });
        EXPECT_EQ(response, 0);
    }
}

}  // namespace
}  // namespace velmora::shell
