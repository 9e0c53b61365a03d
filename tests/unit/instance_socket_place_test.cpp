/*
 * These tests decide which path an instance socket gets, which runtime folder is accepted, and
 * whose file may stand at the socket path. The first two run tables of inputs, with real files and
 * a scoped environment variable where the file system or environment matters. The last binds a
 * real socket, then goes on as root to set a foreign file, a link and the socket itself before the
 * guard that removes sockets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/runtime_dir.hpp"
#include "loopback_server.hpp"
#include "services/instance_listener.hpp"
#include "services/instance_socket.hpp"
#include "temp_dir.hpp"

namespace velmora::services {
namespace {

using testing::TempDir;

TEST(InstanceSocketPath, LivesInTheRuntimeFolderWhenThereIsOneThatFits) {
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> runtime;
        std::string expected;
    };
    // The folder has 105 characters and "/a_b_c_si.sock" adds 14, so 119 in all, over the 108
    // bytes Linux gives a Unix socket address; hence the fallback to /tmp.
    const std::string longFolder = "/run/" + std::string(100, 'r');
    const Case cases[] = {
        {"runtime folder", "/run/user/1000", "/run/user/1000/a_b_c_si.sock"},
        {"no runtime folder", std::nullopt, "/tmp/a_b_c_si.sock"},
        {"too long for a socket address", longFolder, "/tmp/a_b_c_si.sock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(instanceSocketPath("a.b-c", c.runtime), c.expected) << c.name;
}

TEST(UserRuntimeDir, OnlyAFolderOfThisUserThatNobodyElseEnters) {
    TempDir dir;
    auto good = dir.path() / "good";
    auto open = dir.path() / "open";
    auto file = dir.path() / "file";
    ::mkdir(good.c_str(), 0700);
    ::mkdir(open.c_str(), 0755);
    std::ofstream(file) << "x";
    struct Case {
        const char* value;  // null: unset
        bool accepted;
    };
    const Case cases[] = {
        {good.c_str(), true}, {open.c_str(), false},   {file.c_str(), false},
        {"relative", false},  {"/nonexistent", false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        // Built anew in each round, so the variable returns to its former state before the next
        // case.
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR",
                                   c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(userRuntimeDir().has_value(), c.accepted) << (c.value ? c.value : "unset");
    }
}

TEST(InstanceSocketOwner, ANothingOrOwnFileIsUsableAForeignOneIsNot) {
    TempDir dir;
    std::string own = dir.file("own.sock");
    EXPECT_TRUE(checkInstanceSocketOwner(own));  // nothing there yet
    auto bound = bindInstanceSocket(own);
    ASSERT_TRUE(bound);
    EXPECT_TRUE(checkInstanceSocketOwner(own));

    // The skip leaves the test here, so everything below runs only as root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's file";
    std::string foreign = dir.file("foreign.sock");
    std::ofstream(foreign) << "";
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // Fails on ownership alone: the file is empty and not a socket.
    auto checked = checkInstanceSocketOwner(foreign);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message,
              foreign +
                  " belongs to another user (uid 65534); this instance runs without the "
                  "hand-off");
    // A link is judged by itself: ours, even when it points at a foreign file.
    std::string link = dir.file("link.sock");
    ASSERT_EQ(::symlink(foreign.c_str(), link.c_str()), 0);
    EXPECT_TRUE(checkInstanceSocketOwner(link));
    // And the guard leaves anything but the socket it was given alone.
    auto ownIdentity = ownSocketIdentity(own).value();
    { InstanceSocketGuard guard(foreign, ownIdentity); }
    { InstanceSocketGuard guard(link, ownIdentity); }
    EXPECT_TRUE(std::filesystem::exists(foreign));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The last guard gets the path together with the identity read from it, so this time the file
    // goes.
    bound->reset();
    { InstanceSocketGuard guard(own, ownIdentity); }
    EXPECT_FALSE(std::filesystem::exists(own));
}

}  // namespace
}  // namespace velmora::services
