/*
 * Exercises reading and writing the window state file against a real file system, with FIFOs,
 * links, directories and a size limit standing in for trouble. Each test works in its own
 * temporary directory and checks both the returned result and what is left on disk. The rule
 * behind the write tests is that a save either replaces the whole file or leaves what was there.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "services/window_state_file.hpp"
#include "temp_dir.hpp"

namespace velmora::services {
namespace {

using testing::TempDir;

const WindowStateRecord kSample{1200, 700, 10, 20, 0, 0, false, true, true, false};

// Reads bytes unchanged, so that comparisons cover the exact text and not just the parsed table.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorted because directory iteration has no fixed order; a leftover temporary file would show up
// as an extra name.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WindowStateDisk, ReadsOnlyASmallRegularFile) {
    TempDir dir;
    const std::string good = serializeWindowStates({{"main", kSample}});
    auto at = [&](const char* name) { return dir.path() / name; };
    // The unnamed stream is closed at the end of the statement, so the bytes are in the file
    // before anything reads it.
    std::ofstream(at("good")) << good;
    // A record padded to exactly the limit is still read.
    std::string padded = good;
    // Trailing spaces are whitespace to the parser, so only the length differs from the good file.
    // The next file has one byte more and must be refused.
    padded.resize(kMaxWindowStateFileBytes, ' ');
    std::ofstream(at("at-limit")) << padded;
    std::ofstream(at("over-limit")) << padded << ' ';
    ::mkfifo(at("fifo").c_str(), 0600);
    std::filesystem::create_directory(at("dir"));
    // The link leads to a file that reads well by itself, so a refusal can only come from its
    // being a link.
    std::filesystem::create_symlink(at("good"), at("link"));
    std::filesystem::create_symlink("/dev/zero", at("dev-zero"));

    struct Case {
        const char* name;
        bool read;
    };
    const Case cases[] = {
        {"good", true}, {"at-limit", true}, {"over-limit", false}, {"fifo", false},
        {"dir", false}, {"link", false},    {"dev-zero", false},   {"missing", false},
    };
    // The FIFO has no writer, so a plain blocking open for reading would hang the test here
    // instead of failing it.
    for (const auto& c : cases) {
        auto table = readWindowStateFile(at(c.name));
        ASSERT_EQ(table.has_value(), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(*table, (WindowStateTable{{"main", kSample}})) << c.name;
        }
    }
}

TEST(WindowStateDisk, ARecordUnderALabelNoWindowCanHaveIsNotKept) {
    // The limit is inclusive: a label of exactly the maximum length survives the round trip, and
    // one byte more loses that record without making the rest unreadable.
    std::string longLabel(kMaxWindowLabelBytes + 1, 'x');
    std::string longestLabel(kMaxWindowLabelBytes, 'y');
    WindowStateTable table{{"main", kSample}, {longLabel, kSample}, {longestLabel, kSample}};
    EXPECT_EQ(parseWindowStates(serializeWindowStates(table)).value(),
              (WindowStateTable{{"main", kSample}, {longestLabel, kSample}}));
}

TEST(WindowStateDisk, SavesAsAWholeAndLeavesNothingBeside) {
    TempDir dir;
    auto file = dir.path() / "cfg" / ".window-state.json";
    // The "cfg" folder does not exist yet, so the first save has to create it; the second has to
    // replace an existing file.
    ASSERT_TRUE(writeWindowStateFile(file, {{"main", {}}}));
    ASSERT_TRUE(writeWindowStateFile(file, {{"main", kSample}}));
    EXPECT_EQ(contents(file), serializeWindowStates({{"main", kSample}}));
    EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{".window-state.json"});
}

TEST(WindowStateDisk, AFailedSaveLeavesThePreviousFile) {
    TempDir dir;
    auto file = dir.path() / ".window-state.json";
    ASSERT_TRUE(writeWindowStateFile(file, {{"main", kSample}}));
    const std::string previous = contents(file);

    // A disk that fills up part-way: writes beyond 16 bytes fail (EFBIG).
    pid_t child = ::fork();
    // The limit is set in a child process because it applies to the whole process and, with the
    // hard limit lowered too, could not be raised again. Ignoring SIGXFSZ turns the oversized
    // write into an error instead of a fatal signal. Leaving through _exit keeps the child from
    // running the parent's test teardown.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = writeWindowStateFile(file, {{"main", {}}});
        ::_exit(!saved && saved.error().message.starts_with("cannot save " + file.string()) ? 0
                                                                                            : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal must count as a failure too, so the normal exit is checked before
    // its code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contents(file), previous);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{".window-state.json"});
}

TEST(WindowStateDisk, AnythingButARegularFileInItsPlaceIsLeftAndReported) {
    TempDir dir;
    auto file = dir.path() / ".window-state.json";
    auto target = dir.path() / "target";
    std::ofstream(target) << "kept";

    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"directory", [&] { std::filesystem::create_directory(file); }},
        {"fifo", [&] { ::mkfifo(file.c_str(), 0600); }},
        {"link", [&] { std::filesystem::create_symlink(target, file); }},
    };
    for (const auto& c : cases) {
        c.make();
        auto saved = writeWindowStateFile(file, {{"main", kSample}});
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error().message,
                  "cannot save " + file.string() + ": it is not a regular file")
            << c.name;
        // symlink_status looks at the link itself; following it would find the regular target and
        // hide that the link is still there.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)))
            << c.name;
        // Clears the name for the next case. For the link this removes only the link, so the
        // target can still be checked at the end.
        std::filesystem::remove(file);
    }
    EXPECT_EQ(contents(target), "kept");
}

}  // namespace
}  // namespace velmora::services
