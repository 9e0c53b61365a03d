/*
 * Checks the message dialog end to end: JSON arguments become a request or an argument error, the
 * request becomes a dialog on a fake platform, and the numeric response becomes the string the
 * caller gets. The tests that show dialogs put the responses in fake.platform.responses first,
 * then drive fake.platform.loop themselves, so the test thread plays the main thread. Nothing
 * reaches the screen until that loop runs, which lets the tests look at a dialog while it is
 * queued, open, answered or dropped. The blocking call therefore has to run on a second thread,
 * while the asynchronous one may be made from the test thread.
 */
#include "services/message_dialog.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_platform.hpp"
#include "services/dialog_args.hpp"
#include "services/dialog_service.hpp"

namespace velmora::services {
namespace {

using Case = DialogButtons::Case;
using Strings = std::vector<std::string>;

// Responses count up from 1000 in button order, so for YesNo 1000 is "Yes", 1001 is "No", and
// 1002, past the last button, falls back to "Cancel". The standard button titled "OK" answers
// "Ok", with another spelling, whereas a custom button answers with its own label.
TEST(DialogButtons, AddsTitlesInOrderAndMapsEachResponse) {
    struct Row {
        DialogButtons buttons;
        Strings titles;
        Strings results;  // for responses 1000, 1001, 1002
    };
    const Row rows[] = {
        {{Case::Ok, {}}, {"OK"}, {"Ok", "Cancel", "Cancel"}},
        {{Case::OkCancel, {}}, {"OK", "Cancel"}, {"Ok", "Cancel", "Cancel"}},
        {{Case::YesNo, {}}, {"Yes", "No"}, {"Yes", "No", "Cancel"}},
        {{Case::YesNoCancel, {}}, {"Yes", "No", "Cancel"}, {"Yes", "No", "Cancel"}},
        {{Case::OkCustom, {"Enviar"}}, {"Enviar"}, {"Enviar", "Cancel", "Cancel"}},
        {{Case::OkCancelCustom, {"Sim", "Não"}}, {"Sim", "Não"}, {"Sim", "Não", "Cancel"}},
        {{Case::YesNoCancelCustom, {"A", "B", "C"}}, {"A", "B", "C"}, {"A", "B", "C"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(buttonTitles(row.buttons), row.titles);
        for (int i = 0; i < 3; ++i) {
            // The first title and the index are printed on failure because rows share result
            // strings and could not be told apart by them.
            EXPECT_EQ(mapResponse(row.buttons, 1000 + i), row.results[i]) << row.titles[0] << i;
        }
        // Closed without a button (Escape, the window manager): "Cancel".
        EXPECT_EQ(mapResponse(row.buttons, -4), "Cancel");
        // One below the first button code: taken as an index it would be -1, so the lower bound
        // needs a check as well as the upper one.
        EXPECT_EQ(mapResponse(row.buttons, 999), "Cancel");
    }
}

// Covers the accepted forms: plain strings, null or absent optional arguments, and the two shapes
// custom labels can take.
TEST(MessageArgs, ReadsEveryArgumentByItsWireForm) {
    auto request = readMessageArgs(
        {{"message", "m"}, {"title", "t"}, {"kind", "warning"}, {"buttons", "YesNoCancel"}});
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->message, "m");
    EXPECT_EQ(request->title, "t");
    EXPECT_EQ(request->kind, MessageKind::Warning);
    EXPECT_EQ(request->buttons.kind, Case::YesNoCancel);

    // The match is case-sensitive and lenient: "Error" with a capital is not refused but reads as
    // Info, the same as null.
    const std::pair<nlohmann::json, MessageKind> kinds[] = {
        {"error", MessageKind::Error}, {"warning", MessageKind::Warning},
        {"Error", MessageKind::Info},  {"info", MessageKind::Info},
        {nullptr, MessageKind::Info},
    };
    for (const auto& [kind, expected] : kinds) {
        EXPECT_EQ(readMessageArgs({{"message", "m"}, {"kind", kind}})->kind, expected) << kind;
    }
    // A null title counts as no title, and absent buttons give the single Ok button.
    auto defaults = readMessageArgs({{"message", "m"}, {"title", nullptr}});
    EXPECT_FALSE(defaults->title);
    EXPECT_EQ(defaults->buttons.kind, Case::Ok);

    // Custom buttons arrive as an object with one key, the variant name, whose value holds the
    // labels in button order.
    auto custom = readMessageArgs(
        {{"message", "m"}, {"buttons", {{"OkCancelCustom", {"Enviar", "Voltar"}}}}});
    ASSERT_TRUE(custom) << custom.error().message;
    EXPECT_EQ(custom->buttons.kind, Case::OkCancelCustom);
    EXPECT_EQ(custom->buttons.labels, (Strings{"Enviar", "Voltar"}));
    // With one label the value is a bare string instead of an array, yet it still ends up as a
    // list of one.
    EXPECT_EQ(
        readMessageArgs({{"message", "m"}, {"buttons", {{"OkCustom", "Vai"}}}})->buttons.labels,
        Strings{"Vai"});
}

TEST(MessageArgs, RefusesMissingAndMistypedArgumentsWithTheArgumentText) {
    // The expected texts are prefixes, so the `Talvez` row can stop before the list of variants.
    // Label counts are exact: three labels for OkCancelCustom give "invalid length 3". An object
    // with two variant keys is refused as a map rather than one of them being picked.
    const std::pair<nlohmann::json, const char*> cases[] = {
        {nlohmann::json::object(),
         "invalid args `message` for command `message`: command message missing required key "
         "message"},
        {{{"message", 42}},
         "invalid args `message` for command `message`: invalid type: integer, expected a string"},
        {nlohmann::json::array(),
         "invalid args `message` for command `message`: invalid type: sequence, expected a map"},
        {{{"message", "m"}, {"title", false}},
         "invalid args `title` for command `message`: invalid type: boolean, expected a string"},
        {{{"message", "m"}, {"buttons", "Talvez"}},
         "invalid args `buttons` for command `message`: unknown variant `Talvez`, expected one "
         "of "},
        {{{"message", "m"}, {"buttons", {{"OkCancelCustom", {"a", "b", "c"}}}}},
         "invalid args `buttons` for command `message`: invalid length 3, expected a tuple of size "
         "2"},
        {{{"message", "m"}, {"buttons", {{"YesNoCancelCustom", "a"}}}},
         "invalid args `buttons` for command `message`: invalid type: string, expected a tuple of "
         "size 3"},
        {{{"message", "m"}, {"buttons", {{"OkCustom", "a"}, {"Ok", nullptr}}}},
         "invalid args `buttons` for command `message`: invalid type: map, expected a variant "
         "name"},
        {{{"message", "m"}, {"buttons", 3}},
         "invalid args `buttons` for command `message`: invalid type: integer, expected a variant"},
    };
    for (const auto& [args, text] : cases) {
        auto request = readMessageArgs(args);
        // Has to stop the test here, since the next line reads the error, which a successful
        // result does not have.
        ASSERT_FALSE(request) << args;
        EXPECT_TRUE(request.error().message.starts_with(text)) << request.error().message;
    }
}

// Covers the blocking form: the worker waits inside showMessageDialog while the test thread runs
// the loop that shows the dialog.
TEST(ShowMessageDialog, ShowsOnTheMainThreadAndAnswersTheWaitingWorker) {
    testing::FakeShell fake;
    // 1001 is the second button, which is "No" for YesNo.
    fake.platform.responses = {1001};
    MessageDialogRequest request;
    request.message = "Baixar agora?";
    request.kind = MessageKind::Error;
    request.buttons = {Case::YesNo, {}};
    // std::launch::async forces a real thread. A deferred call would never report ready to the
    // poll below, and the loop would wait for it without end. The lambda holds references to fake
    // and request, so both must outlive the future.
    auto answer =
        std::async(std::launch::async, [&] { return showMessageDialog(fake.handle(), request); });
    // A wait of zero seconds polls without blocking, so the loop keeps turning. Calling
    // answer.get() first would deadlock: the worker needs a dialog that this thread has yet to
    // show.
    fake.platform.loop.runUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    auto result = answer.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "No");
    ASSERT_EQ(fake.platform.dialogs.size(), 1u);
    const auto& desc = fake.platform.dialogs[0];
    // The request has no title, so the default one is used.
    EXPECT_EQ(desc.title, "Velmora FT");
    EXPECT_EQ(desc.message, "Baixar agora?");
    EXPECT_EQ(desc.style, shell::DialogStyle::Error);
    EXPECT_EQ(desc.buttons, (Strings{"Yes", "No"}));
    EXPECT_EQ(fake.platform.parents[0], nullptr);  // no parent: application-modal
    EXPECT_TRUE(fake.platform.presentedOnMain[0]);
}

// Waiting on the main thread would block the loop that has to show the dialog, so the blocking
// form fails there at once and the asynchronous form just queues its work.
TEST(ShowMessageDialog, NeverBlocksTheMainThread) {
    testing::FakeShell fake;
    fake.platform.responses = {1000};
    auto blocking = showMessageDialog(fake.handle(), {std::nullopt, "m", {}, {}, {}});
    EXPECT_FALSE(blocking);
    EXPECT_TRUE(fake.platform.dialogs.empty());

    // Written by the callback through a reference, so it has to stay alive until the loop has
    // delivered the answer.
    std::optional<DialogResult> got;
    showMessageDialogAsync(fake.handle(), {"Título", "m", {}, {}, "main"},
                           [&](DialogResult result) { got = result; });
    EXPECT_FALSE(got);  // queued, not run inside the caller
    fake.platform.loop.runUntil([&] { return got.has_value(); });
    EXPECT_EQ(*got, "Ok");
    EXPECT_EQ(fake.platform.dialogs[0].title, "Título");
}

// Takes the object returned by showMessageDialogAsync through three states: still queued, on the
// screen, and already answered. dismiss has a dialog to close in the second one alone.
TEST(ShowMessageDialog, ADismissedDialogClosesAndNeverAnswers) {
    testing::FakeShell fake;
    bool answered = false;
    auto answer = [&](DialogResult) { answered = true; };

    // Taken back before it reached the screen: never shown.
    auto early = showMessageDialogAsync(fake.handle(), {std::nullopt, "m", {}, {}, {}}, answer);
    // Comes before the first drain, while the request is still waiting in the loop.
    early.dismiss();
    fake.platform.loop.drain();
    EXPECT_TRUE(fake.platform.dialogs.empty());

    // On the screen: closed by its presenter.
    fake.platform.responses = {testing::FakePlatform::kHold};
    // With kHold as the response, the dialog stays open after the drain, so there is something for
    // dismiss to close.
    auto shown = showMessageDialogAsync(fake.handle(), {std::nullopt, "m", {}, {}, {}}, answer);
    fake.platform.loop.drain();
    ASSERT_EQ(fake.platform.dialogs.size(), 1u);
    shown.dismiss();
    shown.dismiss();  // once is enough
    // The id is 1 although this is the second request: the first one never became a dialog. It is
    // listed once despite two calls to dismiss.
    EXPECT_EQ(fake.platform.dismissed, (std::vector<shell::DialogId>{1}));
    EXPECT_TRUE(fake.platform.openDialogs.empty());

    // Answered: there is nothing left to close.
    fake.platform.responses = {1000};
    auto done = showMessageDialogAsync(fake.handle(), {std::nullopt, "m", {}, {}, {}}, answer);
    fake.platform.loop.drain();
    done.dismiss();
    EXPECT_TRUE(answered);
    // Still the one entry from the held dialog, so dismissing an answered dialog sends nothing to
    // the platform.
    EXPECT_EQ(fake.platform.dismissed.size(), 1u);
}

TEST(ShowMessageDialog, FailsWhenTheLoopEndsBeforeTheDialogIsShown) {
    testing::FakeShell fake;
    auto answer = std::async(std::launch::async, [&] {
        return showMessageDialog(fake.handle(), {std::nullopt, "m", {}, {}, {}});
    });
    // The loop is not run in this test. Dropping the queued task is what must release the waiting
    // worker, with an error in place of a result.
    fake.platform.loop.discardPending(1);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
}

// Goes through the command table as a page's call would, once with a bad argument and once with a
// good one.
TEST(DialogCommand, AnswersWithTheResultOrTheArgumentError) {
    testing::FakeShell fake;
    fake.platform.responses = {1000};
    auto service = makeDialogService("");
    // A reference into service.commands, so service must stay alive while it is used.
    auto& command = service.commands.at("message");
    // Two layers: the optional tells whether a reply came, the Result inside whether it succeeded.
    // That is why the JSON value is read as **reply.
    std::optional<Result<nlohmann::json>> reply;
    command(fake.handle(), {"message", {{"message", 7}}, "main", "main", {}, {}},
            [&](Result<nlohmann::json> r) { reply = r; });
    // The loop has not run yet, so an argument error is answered inside the call itself.
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
    EXPECT_TRUE(fake.platform.dialogs.empty());

    // Without this the old reply would end runUntil at once, before the dialog was shown.
    reply.reset();
    command(fake.handle(),
            {"message", {{"message", "x"}, {"buttons", "OkCancel"}}, "main", "main", {}, {}},
            [&](Result<nlohmann::json> r) { reply = r; });
    fake.platform.loop.runUntil([&] { return reply.has_value(); });
    EXPECT_EQ(**reply, nlohmann::json("Ok"));
    EXPECT_EQ(fake.platform.dialogs[0].buttons, (Strings{"OK", "Cancel"}));
}

}  // namespace
}  // namespace velmora::services
