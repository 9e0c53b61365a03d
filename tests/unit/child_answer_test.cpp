// A child that answers on descriptor 3, played by the system shell.
#include "base/child_answer.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "loopback_server.hpp"

namespace velmora {
namespace {

// Runs a shell script as the child. Entries in environment have the form NAME=value to set a
// variable, or a bare NAME to remove it.
Result<std::string> runScript(const std::string& script, std::size_t maxBytes = 1024,
                              std::vector<std::string> environment = {}) {
    return runForAnswer({.program = "/bin/sh",
                         .argv = {"sh", "-c", script},
                         .environment = std::move(environment),
                         .maxBytes = maxBytes,
                         .what = "the job"});
}

TEST(ChildAnswer, TheAnswerIsWhatTheChildWroteOnItsDescriptor) {
    // Only descriptor 3 counts; input is empty; added entries replace ours.
    testing::ScopedEnv mine("VELMORA_TEST_ANSWER", "parent's");
    // The echo goes to standard output and must not show up in the answer. The cat returns at once
    // only because input is empty; with an inherited input it could wait forever. The variable
    // shows the child's value although the parent has set its own.
    auto answer = runScript(
        "echo noise; cat; printf '%s|' \"$VELMORA_TEST_ANSWER\" >&3; "
        "printf 'one\\0two' >&3",
        1024, {"VELMORA_TEST_ANSWER=child's"});
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    // The answer holds a zero byte, so the length is given: 8 bytes for "child's|" and 7 for
    // "one", the zero and "two".
    EXPECT_EQ(*answer, std::string("child's|one\0two", 15));
}

TEST(ChildAnswer, AChildThatFailsOrSaysTooMuchGivesNoAnswer) {
    // The first two children write something before they fail, and that partial text must be
    // dropped in favour of the error. In the second, $$ is the shell's own process id, so the
    // child itself dies by the signal and has no exit status.
    const std::pair<std::string, std::string> cases[] = {
        {"printf partial >&3; exit 3", "the job failed with status 3"},
        {"printf partial >&3; kill -9 $$", "the job was ended by signal 9"},
        // Killed once it passes the limit: a child that never stops writing
        // cannot hold the caller.
        {"while :; do printf 0123456789 >&3; done", "the job answered more than 1024 bytes"},
    };
    for (const auto& [script, message] : cases) {
        auto answer = runScript(script);
        ASSERT_FALSE(answer.has_value()) << script;
        EXPECT_EQ(answer.error().message, message);
    }
    // Here no child program ever runs, so the message speaks of starting and carries the system's
    // error instead of an exit status.
    auto missing = runForAnswer(
        {.program = "/nonexistent/program", .argv = {"program"}, .maxBytes = 1, .what = "the job"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "could not start the job: No such file or directory (os error 2)");
}

TEST(ChildAnswer, AKeptErrorStreamExplainsTheFailureOnOneLine) {
    // The error output is 25 bytes, within the 64 that are kept. The line break between its two
    // lines becomes "; " and the final one is dropped.
    auto answer =
        runForAnswer({.program = "/bin/sh",
                      .argv = {"sh", "-c", "printf 'lib.so.1: missing\\nsecond\\n' >&2; exit 127"},
                      .maxBytes = 16,
                      .what = "the job",
                      .keepErrorBytes = 64});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "the job failed with status 127: lib.so.1: missing; second");
}

TEST(ChildAnswer, AChildPastItsTimeLimitIsKilled) {
    // It also leaves a process that holds the pipes open: the caller is not
    // held by that one either.
    auto started = std::chrono::steady_clock::now();
    // The shell would run for 30 seconds and is stopped after 300 ms. What it had written to its
    // error stream by then is added to the message.
    auto answer = runForAnswer({.program = "/bin/sh",
                                .argv = {"sh", "-c", "sleep 5 & echo waiting >&2; sleep 30"},
                                .maxBytes = 16,
                                .what = "the job",
                                .timeLimit = std::chrono::milliseconds(300),
                                .keepErrorBytes = 64});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "the job did not finish within 300 ms: waiting");
    // A wide margin for slow machines, yet still below the 30 seconds that waiting for the shell
    // to finish would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    started = std::chrono::steady_clock::now();
    // This child succeeds at once, but its background sleep keeps descriptor 3 open for 5 seconds.
    // Returning in under 4 shows that the caller goes by the child's exit and does not wait for
    // the pipe to close.
    auto done = runForAnswer({.program = "/bin/sh",
                              .argv = {"sh", "-c", "sleep 5 & printf ok >&3"},
                              .maxBytes = 16,
                              .what = "the job",
                              .timeLimit = std::chrono::milliseconds(20000)});
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(*done, "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(ChildAnswer, ABareNameRemovesThatEntry) {
    testing::ScopedEnv mine("VELMORA_TEST_ANSWER", "parent's");
    // The form ${NAME-unset} gives "unset" only when the variable does not exist; an empty one
    // would give an empty answer. The parent's value is set above, so plain inheritance would show
    // up too.
    auto answer =
        runScript("printf '%s' \"${VELMORA_TEST_ANSWER-unset}\" >&3", 64, {"VELMORA_TEST_ANSWER"});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "unset");
}

}  // namespace
}  // namespace velmora
