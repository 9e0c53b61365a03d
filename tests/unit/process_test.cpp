#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "base/start_environment.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// GLib, libcurl and others ignore SIGPIPE in this process; a child that
// inherited that would spin on a closed pipe instead of ending.
TEST(Process, ChildrenStartWithSigpipeAtItsDefault) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    auto status = runAndWait({"/bin/sh", "-c", "kill -PIPE $$"});
    auto started = startChild({"/bin/sh", "-c", "kill -PIPE $$"});
    ::sigaction(SIGPIPE, &before, nullptr);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "/bin/sh was terminated by signal 13");
    ASSERT_TRUE(started);
    auto ended = started->waitFor(60s);
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error().message, "/bin/sh was terminated by signal 13");
}

TEST(Process, AStartedChildIsWaitedForWithinALimit) {
    auto child = startChild({"/bin/sh", "-c", "read line; exit 7"});
    ASSERT_TRUE(child);
    // Its standard input is /dev/null: it ends at once, or soon.
    auto ended = child->waitFor(60s);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ(**ended, 7);

    auto sleeper = startChild({"/bin/sleep", "0.5"});
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(sleeper->waitFor(0ms).has_value());
    auto slept = sleeper->waitFor(60s);
    ASSERT_TRUE(slept && *slept);
    EXPECT_EQ(**slept, 0);
}

// In a process of its own: the copy is taken once for the whole program.
TEST(StartEnvironmentDeathTest, IsTheEnvironmentAsFoundAndWhatChildrenGet) {
    EXPECT_EXIT(
        {
            ::setenv("VELMORA_START", "as found", 1);
            ::setenv("XDG_ACTIVATION_TOKEN", "ours", 1);
            captureStartEnvironment();
            ::setenv("VELMORA_START", "changed later", 1);
            ::unsetenv("HOME");
            bool same = std::string(startEnv("VELMORA_START")) == "as found" &&
                        startEnv("HOME") != nullptr &&
                        std::string(startEnv("XDG_ACTIVATION_TOKEN")) == "ours" &&
                        startEnv("VELMORA_NEVER_SET") == nullptr;
            auto child = runAndWait({"/bin/sh", "-c",
                                     "test \"$VELMORA_START\" = 'as found' && test -n \"$HOME\" && "
                                     "test -z \"${XDG_ACTIVATION_TOKEN+set}\""});
            std::exit(same && child && *child == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora
