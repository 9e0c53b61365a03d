#include "app/update_task.hpp"

#include <gtest/gtest.h>

#include "app/update_prompt.hpp"

namespace velmora::app {
namespace {

// Records which steps ran and what was written; each step's outcome is set
// by the test.
struct Script {
    Result<std::optional<update::UpdateOffer>> checked = std::optional<update::UpdateOffer>{};
    std::optional<bool> answer = true;
    Result<std::vector<std::uint8_t>> downloaded = std::vector<std::uint8_t>{1, 2, 3};
    Status verified, installed;
    std::vector<std::string> ran;
    std::string stderrText, asked;

    UpdateSteps steps() {
        return {
            .check = [this] { return ran.push_back("check"), checked; },
            .ask =
                [this](const std::string& title, const std::string& message) {
                    ran.push_back("ask");
                    asked = title + "|" + message;
                    return answer;
                },
            .download =
                [this](const update::UpdateOffer&) {
                    return ran.push_back("download"), downloaded;
                },
            .verify = [this](
                          const std::vector<std::uint8_t>&,
                          const update::UpdateOffer&) { return ran.push_back("verify"), verified; },
            .install =
                [this](const std::vector<std::uint8_t>&, const update::UpdateOffer&) {
                    return ran.push_back("install"), installed;
                },
            .restart = [this] { ran.push_back("restart"); },
            .log = [this](const std::string& line) { stderrText += line; },
        };
    }
};

update::UpdateOffer offer() {
    update::UpdateOffer o;
    o.version = "0.3.0";
    o.currentVersion = "0.2.0";
    return o;
}

using Steps = std::vector<std::string>;

TEST(UpdateTask, AnAcceptedOfferIsDownloadedVerifiedInstalledAndRestarted) {
    Script s;
    s.checked = std::optional(offer());
    runUpdateTask(s.steps());
    EXPECT_EQ(s.ran, (Steps{"check", "ask", "download", "verify", "install", "restart"}));
    EXPECT_EQ(s.asked,
              "Atualização disponível|A versão 0.3.0 do Velmora FT está disponível (você está na "
              "0.2.0).\n\nA atualização leva poucos segundos e o aplicativo reabre sozinho.");
    EXPECT_EQ(s.stderrText, "");
}

TEST(UpdateTask, NoUpdateADeclineOrAnUnshownDialogEndSilently) {
    Script none;
    runUpdateTask(none.steps());
    EXPECT_EQ(none.ran, (Steps{"check"}));

    for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        Script s;
        s.checked = std::optional(offer());
        s.answer = answer;
        runUpdateTask(s.steps());
        EXPECT_EQ(s.ran, (Steps{"check", "ask"}));
        EXPECT_EQ(s.stderrText, "");
    }
}

TEST(UpdateTask, EachFailureWritesOneLineAndStopsThere) {
    struct Case {
        const char* step;
        Steps ran;
    };
    for (const Case& c : {Case{"check", {"check"}}, Case{"download", {"check", "ask", "download"}},
                          Case{"verify", {"check", "ask", "download", "verify"}},
                          Case{"install", {"check", "ask", "download", "verify", "install"}}}) {
        Script s;
        std::string step = c.step;
        if (step == "check") {
            s.checked = fail("error sending request");
        } else {
            s.checked = std::optional(offer());
        }
        if (step == "download")
            s.downloaded = fail("`Download request failed with status: 404 Not Found`");
        if (step == "verify")
            s.verified = fail("The signature verification failed");
        if (step == "install")
            s.installed = fail("Failed to move the new app into place");
        runUpdateTask(s.steps());
        EXPECT_EQ(s.ran, c.ran) << step;
        EXPECT_TRUE(s.stderrText.starts_with("atualização: ")) << s.stderrText;
        EXPECT_EQ(std::count(s.stderrText.begin(), s.stderrText.end(), '\n'), 1) << step;
    }
}

TEST(UpdateTask, ACheckThatFailedForTheNetworkRunsOnceMoreWhenItIsBack) {
    Script s;
    Error offline("error sending request for url (https://x/latest.json): Could not resolve host");
    offline.network = true;
    s.checked = std::unexpected(offline);
    std::vector<std::function<void()>> waiting;
    auto steps = s.steps();
    steps.whenNetworkBack = [&](std::function<void()> again) { waiting.push_back(again); };
    runUpdateTask(steps);
    EXPECT_EQ(s.ran, Steps{"check"});
    ASSERT_EQ(waiting.size(), 1u);

    // Back: the whole task runs again; a second network failure waits no more.
    waiting.front()();
    EXPECT_EQ(s.ran, (Steps{"check", "check"}));
    EXPECT_EQ(waiting.size(), 1u);
    EXPECT_EQ(std::count(s.stderrText.begin(), s.stderrText.end(), '\n'), 2);

    s.checked = std::optional(offer());
    waiting.front()();
    EXPECT_EQ(s.ran.back(), "restart");

    // Any other failure is not waited on.
    Script other;
    other.checked = fail("Could not fetch a valid release JSON from the remote");
    auto otherSteps = other.steps();
    otherSteps.whenNetworkBack = [&](std::function<void()> again) { waiting.push_back(again); };
    runUpdateTask(otherSteps);
    EXPECT_EQ(waiting.size(), 1u);
}

}  // namespace
}  // namespace velmora::app
