/*
 * Checks that SystemUrlOpener starts a program with the URL as one argument and turns failures
 * into errors. The fixture writes a small shell script to serve as that program; it appends its
 * arguments to a file that recorded() reads back. The tests pass the script either to the
 * constructor or as the application named in the call. They rely on open() returning only after
 * the script has ended.
 */
#include "services/system_url_opener.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::services {
namespace {

namespace fs = std::filesystem;

// A program that writes each argument on a line of its own, then exits with
// the status in its name's file.
class Recorder : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("opener-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        program_ = (dir_ / "record").string();
        writeProgram(0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void writeProgram(int status) {
        std::ofstream out(program_);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> "
            << (dir_ / "args").string() << "; done\nexit " << status << "\n";
        // Linux refuses to execute a file that is still open for writing, so the stream is closed
        // before any test runs the script.
        out.close();
        fs::permissions(program_, fs::perms::owner_all);
    }
    std::string recorded() {
        std::ifstream in(dir_ / "args");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string program_;
};

TEST_F(Recorder, PassesTheUrlAsOneArgumentThatNoShellReads) {
    const std::string url = "https://exemplo.com/a b;touch /tmp/x$(id)`id`&c=\"d\"|e";
    ASSERT_TRUE(SystemUrlOpener(program_).open(url).has_value());
    EXPECT_EQ(recorded(), url + "\n");
    EXPECT_FALSE(fs::exists("/tmp/x$(id)"));
}

TEST_F(Recorder, RunsTheNamedApplicationWithTheUrl) {
    // The default program does not exist, so success proves that the named one ran.
    ASSERT_TRUE(SystemUrlOpener("/nonexistent").open("mailto:a@b.c", program_).has_value());
    EXPECT_EQ(recorded(), "mailto:a@b.c\n");
}

TEST_F(Recorder, RefusesAUrlThatAnApplicationWouldReadAsAnOption) {
    auto result = SystemUrlOpener("/nonexistent").open("--help", program_);
    ASSERT_FALSE(result.has_value());
    // The script creates its file when it runs, and a missing file reads as empty.
    EXPECT_EQ(recorded(), "");
}

TEST_F(Recorder, ReportsNonZeroStatusAndMissingProgramAsErrors) {
    writeProgram(3);
    auto failed = SystemUrlOpener(program_).open("https://exemplo.com/");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("status 3"), std::string::npos);
    EXPECT_FALSE(SystemUrlOpener((dir_ / "missing").string()).open("https://exemplo.com/"));
}

}  // namespace
}  // namespace velmora::services
