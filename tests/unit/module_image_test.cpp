#include "shell/module_image.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace velmora::shell {
namespace {

std::vector<std::byte> imageOf(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_FALSE(bytes.empty()) << path;
    auto* first = reinterpret_cast<const std::byte*>(bytes.data());
    return {first, first + bytes.size()};
}

constexpr ModuleName kFixture{"velmora-fixture", "fixture"};

TEST(ModuleImage, AModuleThatFitsLoadsAndRuns) {
    auto image = imageOf(VELMORA_FITTING_MODULE);
    auto module = loadModuleImage(image, "com.velmora.moduletest", kFixture);
    ASSERT_TRUE(module) << module.error().message;
    auto entry = reinterpret_cast<int (*)()>(::dlsym(*module, "velmora_fixture_entry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 9);
}

// The libraries a module brings are bound lazily; the module's own imports
// are not: one the system's libraries lack stops the load itself, named,
// instead of ending the process at the first call.
TEST(ModuleImage, AModuleWithAnImportTheLibrariesLackFailsToLoadNamingIt) {
    auto image = imageOf(VELMORA_UNFITTING_MODULE);
    auto module = loadModuleImage(image, "com.velmora.moduletest", kFixture);
    ASSERT_FALSE(module);
    EXPECT_NE(module.error().message.find("velmora_fixture_absent_function"), std::string::npos)
        << module.error().message;
}

// A child that answers its parent closes every descriptor it did not inherit
// on purpose, among them those its modules were loaded through. The next
// module, written to a reused number, must still load as itself and not be
// taken for the module loaded through that number before.
TEST(ModuleImage, AModuleWrittenToAReusedDescriptorIsNotTakenForAnEarlierOne) {
    auto image = imageOf(VELMORA_FITTING_MODULE);
    auto first = loadModuleImage(image, "com.velmora.moduletest", kFixture);
    ASSERT_TRUE(first) << first.error().message;
    int closed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.find("velmora-fixture") != std::string::npos) {
            ::close(std::stoi(entry.path().filename().string()));
            ++closed;
        }
    }
    ASSERT_GT(closed, 0);
    auto second = loadModuleImage(image, "com.velmora.moduletest", kFixture);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(*second, *first);
}

}  // namespace
}  // namespace velmora::shell
