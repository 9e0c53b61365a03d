/*
 * Runs the window state service inside a real application object on a fake platform, from a saved
 * file through window events and commands to the file written at exit. A test first writes the
 * file if it needs one, then calls start() and creates the window. Results are seen in the fake
 * window and in the file text.
 */
#include "services/window_state_service.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <sstream>

#include "fake_platform.hpp"
#include "services/window_state_file.hpp"
#include "temp_dir.hpp"

namespace velmora::services {
namespace {

class WindowStateServiceTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::FakePlatform platform;
    std::unique_ptr<shell::Application> app;
    std::filesystem::path file;

    // The variable has to point at the temporary directory before the application is built, so
    // that the service's file resolves to the same path as the one computed here.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        file = dir.path() / testing::testConfig()->package.identifier / ".window-state.json";
        std::filesystem::create_directories(file.parent_path());
    }
    void start() {
        shell::ServiceRegistry registry;
        registry.add(makeWindowStateService({}));
        app = std::make_unique<shell::Application>(testing::testConfig(), std::move(registry),
                                                   platform, shell::ApplicationOptions{});
        ASSERT_TRUE(app->build());
    }
    // The reference is to the newest window held by the platform, the one this call has just
    // created.
    testing::FakeWindow& createMain() {
        EXPECT_TRUE(app->handle().createWindow({.label = "main"}));
        return *platform.windows.back();
    }
    std::string fileText() {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Commands answer through a callback. Draining the loop runs any work the command posted
    // there; after that get() returns the answer, and would block for good if none was given.
    Result<nlohmann::json> call(const std::string& command, nlohmann::json args) {
        std::promise<Result<nlohmann::json>> answer;
        const auto& service = *app->handle().registry().find("window-state");
        service.commands.at(command)(app->handle(), {.command = command, .args = args},
                                     [&](Result<nlohmann::json> r) { answer.set_value(r); });
        platform.loop.drain();
        return answer.get_future().get();
    }
};

TEST_F(WindowStateServiceTest, ReopensWhereItWasAndWritesBackInObjectFormAtExit) {
    std::ofstream(file) << R"({"main": [1300, 800, 40, 30, 0, 0, false, true, true, false]})";
    start();
    auto& window = createMain();
    EXPECT_EQ(window.position, (shell::Position{40, 30}));
    EXPECT_EQ(window.size, (shell::Size{1300, 800}));

    // Both the window and the event carry the new position: the event moves 40,30 into the
    // previous position, and the save at exit queries the window itself.
    window.position = {70, 60};
    window.emit({shell::WindowEvent::Kind::Moved, {}, {70, 60}});
    testing::runToExit(*app);
    EXPECT_EQ(parseWindowStates(fileText()).value().at("main"),
              (WindowStateRecord{1300, 800, 70, 60, 40, 30, false, true, true, false}));
    EXPECT_EQ(fileText().substr(0, 15), "{\n  \"main\": {\n ");
}

TEST_F(WindowStateServiceTest, UnreadableFileIsIgnoredAndReplacedByACompleteOne) {
    // Nine keys are absent, so the record is refused as a whole. The width of 1300 must not reach
    // the window, and the log shows no placement calls.
    std::ofstream(file) << R"({"main": {"width": 1300}})";
    start();
    auto& window = createMain();
    EXPECT_EQ(window.log, (std::vector<std::string>{"show", "setFocus"}));
    testing::runToExit(*app);
    EXPECT_EQ(parseWindowStates(fileText()).value().at("main"),
              (WindowStateRecord{800, 600, 100, 50, 0, 0, false, true, true, false}));
}

TEST_F(WindowStateServiceTest, CommandsCheckTheirArguments) {
    start();
    // No window exists yet, which lets the unknown label and bad flags be tested. 63 sets the six
    // lowest bits and is accepted; 64 is the next bit and is refused.
    EXPECT_EQ(call("filename", nullptr).value(), ".window-state.json");
    EXPECT_EQ(call("save_window_state", {{"flags", 64}}).error().message,
              "Invalid state flags bits: 64");
    EXPECT_EQ(call("restore_state", {{"label", "nope"}, {"flags", 63}}).error().message,
              "Couldn't find window with label: nope");
    EXPECT_FALSE(call("save_window_state", {{"flags", "all"}}));
    // Refused commands must not write anything.
    EXPECT_FALSE(std::filesystem::exists(file));

    createMain();
    EXPECT_TRUE(call("restore_state", {{"label", "main"}, {"flags", 63}}).value().is_null());
    EXPECT_TRUE(call("save_window_state", {{"flags", 63}}).value().is_null());
    // The file is read before the exit, so it was the command that wrote it.
    EXPECT_TRUE(parseWindowStates(fileText()).value().contains("main"));
    testing::runToExit(*app);
}

}  // namespace
}  // namespace velmora::services
