#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "app/second_instance.hpp"
#include "fake_platform.hpp"
#include "services/handoff_message.hpp"
#include "services/instance_listener.hpp"
#include "services/instance_lock.hpp"
#include "services/instance_probe.hpp"
#include "services/instance_socket.hpp"
#include "services/single_instance_service.hpp"
#include "temp_dir.hpp"

namespace velmora::services {
namespace {

using namespace std::literals;
using testing::TempDir;

TEST(InstanceSocketPath, ReplacesOnlyDotsAndDashes) {
    // Dots and dashes both turn into underscores, so identifiers that differ only in these, such
    // as a.b and a-b, share one socket.
    EXPECT_EQ(instanceSocketPath("a.b-c", std::nullopt), "/tmp/a_b_c_si.sock");
    EXPECT_EQ(instanceSocketPath("com.velmora.desktopapp", std::nullopt),
              "/tmp/com_velmora_desktopapp_si.sock");
    EXPECT_EQ(instanceSocketPath("Ab9_+ é", std::nullopt), "/tmp/Ab9_+ é_si.sock");
}

TEST(Handoff, EncodesFolderTwoZerosAndZeroJoinedArguments) {
    // The s suffix keeps the zeros in the expected text, where a plain literal would end at the
    // first one. The empty last argument shows as the zero at the end.
    EXPECT_EQ(encodeHandoff("/home/u", {"/opt/app", "--x", ""}), "/home/u\0\0/opt/app\0--x\0"s);
    EXPECT_EQ(encodeHandoff("", {}), "\0\0"s);
    // Ill-formed bytes travel as U+FFFD so the receiver's UTF-8 check passes.
    EXPECT_EQ(encodeHandoff("/h\xff", {"a\xc3"}), "/h\xEF\xBF\xBD\0\0a\xEF\xBF\xBD"s);
}

TEST(Handoff, DecodesAsTheListenerSplitsIt) {
    struct Case {
        std::string bytes;
        std::optional<Handoff> expected;
    };
    // The first pair of adjacent zeros ends the folder, and single zeros split what follows. So
    // "/w", three zeros and "a" give an empty argument and then "a", while a lone zero before the
    // pair stays in the folder. Without a pair, the folder and the one argument are both empty.
    const Case cases[] = {
        {"/w\0\0prog\0a\0b"s, Handoff{"/w", {"prog", "a", "b"}}},
        {"no separator\0here"s, Handoff{"", {""}}},
        {"", Handoff{"", {""}}},
        {"/w\0\0"s, Handoff{"/w", {""}}},
        {"/w\0\0\0a"s, Handoff{"/w", {"", "a"}}},
        {"a\0b\0\0c"s, Handoff{"a\0b"s, {"c"}}},
        {"/w\0\0caf\xc3\xa9"s, Handoff{"/w", {"caf\xc3\xa9"}}},
        {"/w\0\0\xff"s, std::nullopt},
        {"\xed\xa0\x80\0\0x"s, std::nullopt},  // an encoded surrogate is not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeHandoff(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Handoff, ActivationTokenRidesAsAFinalArgumentAndComesOutAgain) {
    // The old layout with one more argument: an instance of an older version
    // splits it as before, ignores the arguments and raises its window.
    const std::string withToken = encodeHandoff("/w", {"prog", "a"}, "host-42_TIME9");
    // The literal breaks after \x1e because the a of activation is a hex digit and would be read
    // into the escape.
    EXPECT_EQ(withToken,
              "/w\0\0prog\0a\0\x1e"
              "activation-token=host-42_TIME9"s);
    EXPECT_EQ(decodeHandoff(withToken), (Handoff{"/w", {"prog", "a"}, "host-42_TIME9"}));

    struct Case {
        std::string token;
        bool carried;
    };
    const Case cases[] = {
        {"", false},
        {"0d1f6c3e-4a5b", true},
        {"launcher-12-host-app-0_TIME123456", true},
        {std::string(1024, 'x'), true},
        {std::string(1025, 'x'), false},  // past the bound
        {"line\nbreak", false},           // control characters never reach the window system
        {"caf\xc3\xa9", false},           // printable ASCII only
    };
    for (const auto& c : cases) {
        auto decoded = decodeHandoff(encodeHandoff("/w", {"prog"}, c.token));
        ASSERT_TRUE(decoded);
        // A token argument that was not taken out again would show up here as a second argument.
        EXPECT_EQ(decoded->args, (std::vector<std::string>{"prog"})) << c.token;
        EXPECT_EQ(decoded->activationToken, c.carried ? c.token : "") << c.token;
    }
    // A sender that wrote an unusable token anyway: dropped, never passed on.
    auto forged = decodeHandoff(
        "/w\0\0prog\0\x1e"
        "activation-token=a\tb"s);
    ASSERT_TRUE(forged);
    EXPECT_EQ(*forged, (Handoff{"/w", {"prog"}, ""}));
    // The program path itself is never taken for a token.
    EXPECT_EQ(decodeHandoff("/w\0\0\x1e"
                            "activation-token=t"s),
              (Handoff{"/w",
                       {"\x1e"
                        "activation-token=t"},
                       ""}));
}

TEST(Handoff, ALastArgumentThatLooksLikeATokenComesThroughAsAnArgument) {
    const std::string lookalike =
        "\x1e"
        "activation-token=x";
    // The decoder takes a last argument of this shape for the token. To protect a real one, the
    // encoder must put a token argument after it, empty when there is no usable token. Without
    // that, the program would lose its argument and x would pass for the token.
    for (const std::string token : {"", "tok-1", "not\tusable"}) {
        auto decoded = decodeHandoff(encodeHandoff("/w", {"prog", lookalike}, token));
        ASSERT_TRUE(decoded) << token;
        EXPECT_EQ(decoded->args, (std::vector<std::string>{"prog", lookalike})) << token;
        EXPECT_EQ(decoded->activationToken, token == "tok-1" ? token : "") << token;
    }
    // Still the old layout: an empty token argument follows, which an older
    // instance takes for one more argument, as it takes a token.
    EXPECT_EQ(encodeHandoff("/w", {"prog", lookalike}),
              "/w\0\0prog\0\x1e"
              "activation-token=x\0\x1e"
              "activation-token="s);
}

TEST(Handoff, TokenComesFromTheLaunchersEnvironment) {
    struct Case {
        const char* xdg;
        const char* startup;
        std::string expected;
    };
    // The first variable wins if its value is usable. An unusable one, here with the control
    // character 7F, counts as unset and the second is tried.
    const Case cases[] = {
        {"wl-token", "x11-id_TIME1", "wl-token"},  // Wayland's wins
        {nullptr, "x11-id_TIME1", "x11-id_TIME1"},
        {"bad\x7f", "x11-id_TIME1", "x11-id_TIME1"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        for (auto [name, value] : {std::pair{"XDG_ACTIVATION_TOKEN", c.xdg},
                                   std::pair{"DESKTOP_STARTUP_ID", c.startup}}) {
            // Each case sets or clears both variables, so nothing carries over from the case
            // before. A null pointer stands for an unset variable.
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        EXPECT_EQ(launchActivationToken(), c.expected);
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
}

// Runs a listener for exactly one connection on a thread of its own.
std::future<std::optional<Handoff>> serveOnce(int listening, ListenerLimits limits = {}) {
    return std::async(std::launch::async, [listening, limits] {
        std::optional<Handoff> got;
        // The callback runs only for a hand-off that was accepted, so an empty result means the
        // connection was dropped. The caller must keep the listening descriptor open until the
        // future is ready.
        serveOneConnection(listening, limits, [&](Handoff h) { got = std::move(h); });
        return got;
    });
}

// A bare client, for tests that send bytes the probe would not send or that keep the connection
// open. The connection lasts as long as the returned descriptor.
UniqueFd connectTo(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = unixSocketAddress(path).value();
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Connects and hangs up without sending a byte. To a live listener that is a connection with an
// empty message, so this check is not invisible to the instance it asks about.
bool listening(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = unixSocketAddress(path).value();
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

class InstanceSocketTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Declared after dir, since members are initialised in order and this one needs the folder.
    // Each test gets a folder of its own, so socket files do not carry over.
    std::string path = dir.file("app_si.sock");
};

TEST_F(InstanceSocketTest, ProbeWithoutSocketFileBecomesTheRunningInstance) {
    auto probe = notifyRunningInstance(path, "x");
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), std::errc::no_such_file_or_directory);
    // A missing file means nobody is running, so the launch may take the socket itself.
    EXPECT_TRUE(becomesRunningInstance(probe.error()));
}

TEST_F(InstanceSocketTest, ProbeOfAStaleSocketFileBecomesTheRunningInstance) {
    // What a killed instance leaves behind: the file, with nobody listening.
    bindInstanceSocket(path).value().reset();
    // Closing a Unix socket does not remove its file, which is why a stale one can exist at all.
    ASSERT_TRUE(std::filesystem::exists(path));
    auto probe = notifyRunningInstance(path, "x");
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), std::errc::connection_refused);
    EXPECT_TRUE(becomesRunningInstance(probe.error()));
}

TEST_F(InstanceSocketTest, OtherProbeFailuresRunUnguarded) {
    // The path is 125 characters long, more than the 108 bytes a Unix socket address holds on
    // Linux, so neither probe nor bind can use it.
    auto tooLong = notifyRunningInstance("/tmp/" + std::string(120, 'x'), "x");
    ASSERT_FALSE(tooLong);
    EXPECT_FALSE(becomesRunningInstance(tooLong.error()));
    EXPECT_FALSE(bindInstanceSocket("/tmp/" + std::string(120, 'x')));

    // The path runs through a regular file. This error does not show that no instance is running,
    // so the launch must not make itself the instance.
    auto notAFolder = notifyRunningInstance("/etc/passwd/app_si.sock", "x");
    ASSERT_FALSE(notAFolder);
    EXPECT_EQ(notAFolder.error(), std::errc::not_a_directory);
    EXPECT_FALSE(becomesRunningInstance(notAFolder.error()));
}

TEST_F(InstanceSocketTest, ListenerReceivesTheMessageWhole) {
    auto listening = bindInstanceSocket(path).value();
    // Larger than the 8192-byte write buffer, so it goes out in several writes.
    std::vector<std::string> args = {"/opt/velmora", std::string(20000, 'a'), "", "última"};
    // The empty message is a valid one too: it arrives as an empty folder with one empty argument.
    for (const auto& message : {encodeHandoff("/home/u", args), std::string()}) {
        auto served = serveOnce(listening.get());
        // The socket is already listening, so the connection queues if the serving thread has not
        // reached it yet.
        ASSERT_TRUE(notifyRunningInstance(path, message));
        auto got = served.get();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *decodeHandoff(message));
    }
}

TEST_F(InstanceSocketTest, ListenerDropsBadConnectionsAndServesTheNextOne) {
    auto listening = bindInstanceSocket(path).value();
    ListenerLimits limits{.maxBytes = 1000, .timeout = 300ms};

    // Not UTF-8.
    auto served = serveOnce(listening.get(), limits);
    // The probe reports success although the message is thrown away: the sender does not learn
    // what the listener made of it.
    ASSERT_TRUE(notifyRunningInstance(path, "/w\0\0\xff\xfe"s));
    EXPECT_FALSE(served.get());

    // More than the bound.
    served = serveOnce(listening.get(), limits);
    // One byte over the limit of 1000, and plain ASCII, so the size is the only reason to drop it.
    ASSERT_TRUE(notifyRunningInstance(path, std::string(1001, 'a')));
    EXPECT_FALSE(served.get());

    // A peer that sends a little and never closes is cut off at the deadline.
    auto stalled = connectTo(path);
    // Sent before anyone serves the connection; the two bytes wait in the socket's buffer.
    ASSERT_EQ(::send(stalled.get(), "/w", 2, MSG_NOSIGNAL), 2);
    auto started = std::chrono::steady_clock::now();
    served = serveOnce(listening.get(), limits);
    ASSERT_EQ(served.wait_for(3s), std::future_status::ready);
    EXPECT_FALSE(served.get());
    // The limit is 300 ms; the wide margin keeps a slow machine from failing the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    // The listener is still there for an ordinary launch.
    served = serveOnce(listening.get(), limits);
    ASSERT_TRUE(notifyRunningInstance(path, encodeHandoff("/w", {"prog"})));
    EXPECT_EQ(served.get(), (Handoff{"/w", {"prog"}}));
}

// Runs `body` in a child process under the "nobody" user id and returns its
// exit status. Needs root.
int asNobody(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. The child leaves by _exit so that it does not run the test program's own
        // exit handlers, and 99 marks a failed switch.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(InstanceSocketTest, PeersOfAnotherUserAreIgnoredOnBothSides) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ::chmod(dir.path().c_str(), 0777);

    // Another user's launch reaches our listener: no hand-off is taken from it.
    auto listening = bindInstanceSocket(path).value();
    ::chmod(path.c_str(), 0777);
    auto served = serveOnce(listening.get(), {.maxBytes = 1 << 20, .timeout = 1s});
    // Status 0 shows that the other user did connect. The empty result below therefore comes from
    // the listener's refusal and not from file permissions.
    EXPECT_EQ(
        asNobody([&] {
            // A raw client: the probe itself would refuse root's listener.
            // The listener may hang up before the send; only the connect
            // has to work.
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            auto address = unixSocketAddress(path).value();
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return 1;
            }
            (void)::send(fd.get(), "/w\0\0x", 5, MSG_NOSIGNAL);
            return 0;
        }),
        0);
    EXPECT_FALSE(served.get());
    listening.reset();
    ::unlink(path.c_str());

    // Another user's listener: our launch does not hand itself over to it.
    std::string foreign = dir.file("foreign.sock");
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        // Bound after the switch of user, so the listener belongs to nobody. The child then sleeps
        // until it is killed, since its exit would close the socket.
        auto socket = bindInstanceSocket(foreign);
        if (!socket)
            ::_exit(98);
        ::chmod(foreign.c_str(), 0777);
        ::pause();
        ::_exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!std::filesystem::exists(foreign) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);  // listen() follows bind()
    auto probe = notifyRunningInstance(foreign, "/w\0\0x"s);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child is killed and reaped before this check, because a failing ASSERT leaves the test
    // at once and would leave the child running.
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error(), std::errc::operation_not_permitted);
    EXPECT_FALSE(becomesRunningInstance(probe.error()));
}

// ---- the service inside an application ---------------------------------------

struct Launch {
    // Declared before app, which is given a reference to it; members are destroyed in reverse
    // order, so the application goes first.
    testing::FakePlatform platform;
    std::unique_ptr<shell::Application> app;
    bool handedOver = false;
};

std::unique_ptr<Launch> launch(const std::string& path, std::string message,
                               SecondInstanceCallback onSecond = nullptr,
                               std::chrono::milliseconds lockPatience = kInstanceLockPatience,
                               std::shared_ptr<InstanceClaim> claim = nullptr) {
    auto l = std::make_unique<Launch>();
    shell::ServiceRegistry registry;
    SingleInstanceOptions options;
    options.socketPath = path;
    options.claim = std::move(claim);
    options.lockPatience = lockPatience;
    options.launchMessage = [message] { return message; };
    options.endHandedOverLaunch = [raw = l.get()] { raw->handedOver = true; };
    registry.add(makeSingleInstanceService(std::move(onSecond), options));
    l->app = std::make_unique<shell::Application>(testing::testConfig(), std::move(registry),
                                                  l->platform, shell::ApplicationOptions{});
    EXPECT_TRUE(l->app->build());
    return l;
}

// Asks before it sleeps, so a condition that already holds costs no wait. Otherwise it asks every
// 5 ms and returns false after about 5 seconds.
bool waitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(InstanceSocketTest, SecondLaunchHandsOverAndTheSocketGoesAtExit) {
    // A stale file from a killed instance is replaced.
    bindInstanceSocket(path).value().reset();

    // The callback comes in on another thread while this one waits, so both sides take the lock.
    // Mutex and list are declared before first and so outlive the callback that uses them.
    std::mutex mutex;
    std::vector<Handoff> received;
    auto first =
        launch(path, "unused", [&](shell::ShellHandle, auto args, auto folder, auto token) {
            std::lock_guard lock(mutex);
            received.push_back({folder, args, token});
        });
    EXPECT_FALSE(first->handedOver);
    // Bound and listening before the service's start-up returns.
    EXPECT_TRUE(listening(path));

    auto second = launch(path, encodeHandoff("/home/u", {"/opt/velmora", "--extra"}, "tok-1"));
    EXPECT_TRUE(second->handedOver);
    const Handoff expected{"/home/u", {"/opt/velmora", "--extra"}, "tok-1"};
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        // Searched for instead of comparing the whole list, because the listening check above may
        // have left an empty hand-off of its own.
        return std::find(received.begin(), received.end(), expected) != received.end();
    }));

    testing::runToExit(*first->app);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(InstanceSocketTest, AClaimTakenBeforeTheApplicationHoldsOtherLaunchesUntilItsSocketIsBound) {
    auto claim =
        std::make_shared<InstanceClaim>(claimInstance(path, "unused", kInstanceLockPatience));
    ASSERT_EQ(claim->outcome, InstanceClaim::Outcome::Claimed);
    // Between the claim and the bind the launch builds its configuration; a
    // launch meanwhile must neither find no instance nor give up: it waits.
    auto second = std::async(std::launch::async, [&] {
        return claimInstance(path, encodeHandoff("/w", {"prog"}), kInstanceLockPatience).outcome;
    });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);

    std::mutex mutex;
    std::vector<Handoff> received;
    auto first = launch(
        path, "unused",
        [&](shell::ShellHandle, auto args, auto folder, auto token) {
            std::lock_guard lock(mutex);
            received.push_back({folder, args, token});
        },
        kInstanceLockPatience, claim);
    EXPECT_FALSE(first->handedOver);
    EXPECT_EQ(second.get(), InstanceClaim::Outcome::HandedOver);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return received.size() == 1 && received[0] == Handoff{"/w", {"prog"}, ""};
    }));

    testing::runToExit(*first->app);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(InstanceSocketTest, LaunchesStartedTogetherMakeExactlyOneInstance) {
    constexpr int kLaunches = 8;
    for (int round = 0; round < 15; ++round) {
        // Sized beforehand so that each thread writes only its own slot; with the joins below, no
        // lock is needed.
        std::vector<std::unique_ptr<Launch>> launches(kLaunches);
        // Holds every thread until all 8 have arrived, so the launches really compete. A race may
        // not show the first time, hence the rounds.
        std::latch start(kLaunches);
        std::vector<std::thread> threads;
        for (int i = 0; i < kLaunches; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                launches[i] = launch(path, encodeHandoff("/w", {"prog", std::to_string(i)}));
            });
        }
        for (auto& thread : threads)
            thread.join();
        int running = 0;
        for (const auto& l : launches)
            running += l->handedOver ? 0 : 1;
        // Two would mean that both found no listener and took the socket; zero is just as wrong,
        // as nobody would be left to receive the others.
        EXPECT_EQ(running, 1) << "round " << round;
        // Those that were handed over are run to their exit as well, and the path must be free
        // again for the next round.
        for (auto& l : launches)
            testing::runToExit(*l->app);
        EXPECT_FALSE(std::filesystem::exists(path)) << "round " << round;
    }
}

TEST_F(InstanceSocketTest, AnInstanceThatExitsLeavesALaterInstancesSocket) {
    auto first = launch(path, "unused");
    ASSERT_FALSE(first->handedOver);
    // The file goes from under the running instance (a clean-up of the
    // folder, a user): the next launch becomes an instance of its own.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // With the file gone the probe finds nobody, though the first instance still runs. This launch
    // binds a new socket at the same path.
    auto second = launch(path, "unused");
    ASSERT_FALSE(second->handedOver);

    // The path now belongs to the second instance. If the first removed it by name alone, later
    // launches would no longer find the second.
    testing::runToExit(*first->app);
    EXPECT_TRUE(listening(path));
    EXPECT_TRUE(launch(path, encodeHandoff("/w", {"prog"}))->handedOver);

    testing::runToExit(*second->app);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(InstanceSocketTest, ALockFileThatIsNotThisUsersOwnFileRunsTheLaunchAlone) {
    const std::string lock = instanceLockPath(path);
    const std::string target = dir.file("target");
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* says;
    };
    // The link's message is the system's text for ELOOP, which open gives when told not to follow
    // links. The link points to a file that does not exist, so following it could create that
    // file; the check on target below rules this out.
    std::vector<Case> cases = {
        {"a link", [&] { ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0); },
         "Too many levels of symbolic links"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "not a regular file"},
    };
    // Giving a file to another user takes root, so this case is added only then.
    if (::geteuid() == 0) {
        cases.push_back({"another user's file",
                         [&] {
                             std::ofstream(lock) << "";
                             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
                         },
                         "belongs to another user (uid 65534)"});
    }
    for (const auto& c : cases) {
        c.plant();
        ::testing::internal::CaptureStderr();
        auto alone = launch(path, "unused");
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(alone->handedOver) << c.name;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find("this instance runs without the hand-off"), std::string::npos)
            << c.name << ": " << said;
        // Running alone means not listening either: no socket file may appear that later launches
        // would connect to.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
        ::unlink(lock.c_str());
    }
}

TEST_F(InstanceSocketTest, AHeldLockIsWaitedForThenGivenUpOn) {
    // Let go in time: the launch goes on and becomes the instance.
    auto held = InstanceLock::acquire(instanceLockPath(path), 0ms);
    ASSERT_TRUE(held);
    auto waiting = std::async(std::launch::async, [&] { return launch(path, "unused"); });
    // Still not ready after 100 ms, so the launch is waiting for the lock. This relies on the
    // default patience being longer than that.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    // Assigning an error destroys the lock object held until now, which lets the lock go.
    held = fail("released");
    auto first = waiting.get();
    EXPECT_FALSE(first->handedOver);
    EXPECT_TRUE(listening(path));

    // Held past the launch's patience: it runs alone and touches nothing.
    held = InstanceLock::acquire(instanceLockPath(path), 0ms);
    // Succeeds with no waiting although the first instance is running: an instance holds the lock
    // only while it starts.
    ASSERT_TRUE(held);
    ::testing::internal::CaptureStderr();
    auto alone = launch(path, "unused", nullptr, 50ms);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("stayed locked"), std::string::npos);
    EXPECT_FALSE(alone->handedOver);
    // The first instance's socket still answers, so the launch that gave up has not replaced or
    // removed it.
    EXPECT_TRUE(listening(path));
    held = fail("released");

    testing::runToExit(*first->app);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SecondInstance, UnminimisesShowsAndFocusesMainInThatOrder) {
    testing::FakePlatform platform;
    shell::Application app(testing::testConfig(), {}, platform, {});
    auto handle = app.handle();
    app::onSecondInstance(handle, {}, "", "tok");  // no window yet: nothing to do
    // The call only posts work for the main thread. No loop runs here, so each call is followed by
    // a drain before anything is checked.
    platform.loop.drain();

    ASSERT_TRUE(handle.createWindow({.label = "main"}));
    auto& window = *platform.windows.at(0);
    window.minimized = true;
    window.failing = {"unminimize"};  // a failed step does not stop the next
    app::onSecondInstance(handle, {"ignored"}, "/ignored", "");
    platform.loop.drain();
    // The failed unminimize is in the log as an attempt. With an empty token, useActivationToken
    // is not called at all.
    EXPECT_EQ(window.log, (std::vector<std::string>{"unminimize", "show", "setFocus"}));

    // With a launcher's token, the window gets it before it is presented.
    window.log.clear();
    app::onSecondInstance(handle, {"prog"}, "/w", "tok-7");
    platform.loop.drain();
    // The failure set above still applies, so the order holds with a token as well when a step
    // fails.
    EXPECT_EQ(window.log,
              (std::vector<std::string>{"useActivationToken", "unminimize", "show", "setFocus"}));
    EXPECT_EQ(window.activationToken, "tok-7");
    testing::runToExit(app);  // lets go of the window and its listeners
}

}  // namespace
}  // namespace velmora::services
