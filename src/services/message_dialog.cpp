/*
 * Shows a message box and turns the numeric response into a text answer. showMessageDialogAsync
 * queues a job on the main thread that builds the spec, presents it and passes the answer to
 * `done`; showMessageDialog wraps that in a one-shot channel and waits. The caller's ShownDialog
 * and the job share one State, through which dismiss() reaches a dialog still queued or already
 * open. buttonTitles and mapResponse must keep the same button order, since a response is a
 * position in it.
 */
#include "services/message_dialog.hpp"

#include "base/one_shot.hpp"

namespace velmora::services {

std::vector<std::string> buttonTitles(const DialogButtons& buttons) {
    using Case = DialogButtons::Case;
    switch (buttons.kind) {
        case Case::Ok:
            return {"OK"};
        case Case::OkCancel:
            return {"OK", "Cancel"};
        case Case::YesNo:
            return {"Yes", "No"};
        case Case::YesNoCancel:
            return {"Yes", "No", "Cancel"};
        case Case::OkCustom:
        case Case::OkCancelCustom:
        case Case::YesNoCancelCustom:
            return buttons.labels;
    }
    return {};
}

// The standard Cancel button is left out of the results, so its position falls past their end:
// with OkCancel, index 0 gives "Ok" and index 1 gives "Cancel".
DialogResult mapResponse(const DialogButtons& buttons, int response) {
    using Case = DialogButtons::Case;
    std::vector<std::string> results;
    switch (buttons.kind) {
        case Case::Ok:
            results = {"Ok"};
            break;
        case Case::OkCancel:
            results = {"Ok"};
            break;
        case Case::YesNo:
        case Case::YesNoCancel:
            results = {"Yes", "No"};
            break;
        case Case::OkCustom:
        case Case::OkCancelCustom:
        case Case::YesNoCancelCustom:
            // Custom buttons answer with their own label, so a custom cancel button yields its
            // text rather than "Cancel".
            results = buttons.labels;
            break;
    }
    int index = response - shell::kFirstButtonResponse;
    // Covers responses below the first button as well, so even a dialog with a lone OK button can
    // answer "Cancel".
    if (index < 0 || index >= static_cast<int>(results.size()))
        return "Cancel";
    return results[static_cast<std::size_t>(index)];
}

shell::DialogSpec dialogSpecFor(const MessageDialogRequest& request, std::string productName) {
    shell::DialogStyle style = shell::DialogStyle::Info;
    if (request.kind == MessageKind::Warning)
        style = shell::DialogStyle::Warning;
    if (request.kind == MessageKind::Error)
        style = shell::DialogStyle::Error;
    // The product name stands in for a missing title; a title that is present but empty is kept.
    return {request.title.value_or(std::move(productName)), request.message, style,
            buttonTitles(request.buttons)};
}

void ShownDialog::dismiss() const {
    if (!state_ || state_->answered || state_->dismissed)
        return;
    // A job still in the queue sees this flag and returns without presenting or calling `done`. An
    // id of 0 means there is no presented dialog to close yet.
    state_->dismissed = true;
    if (state_->id != 0)
        app_->platform().dismissDialog(state_->id);
}

ShownDialog showMessageDialogAsync(const shell::ShellHandle& app, MessageDialogRequest request,
                                   std::function<void(DialogResult)> done) {
    ShownDialog shown;
    shown.state_ = std::make_shared<ShownDialog::State>();
    shown.app_ = app;
    // Queued even on the main thread, so a caller there never re-enters the
    // toolkit from inside one of its own callbacks.
    app.runOnMain([app, state = shown.state_, request = std::move(request),
                   done = std::move(done)] {
        if (state->dismissed)
            return;
        // The label is resolved when the job runs, not when the call is made; without a label the
        // parent is null.
        shell::Window* parent = request.parentLabel ? app.window(*request.parentLabel) : nullptr;
        auto desc = dialogSpecFor(request, app.config().package.productName);
        auto id = app.platform().presentDialog(
            desc, parent, [state, buttons = request.buttons, done](int response) {
                // Set before `done`, so a dismiss() made from inside it finds the dialog answered
                // and does nothing.
                state->answered = true;
                done(mapResponse(buttons, response));
            });
        // A presenter that answered at once has nothing left to close.
        if (!state->answered)
            state->id = id;
    });
    return shown;
}

Result<DialogResult> showMessageDialog(const shell::ShellHandle& app,
                                       MessageDialogRequest request) {
    // The dialog's job has to run on the main thread, so waiting for it there would never end.
    if (app.isMainThread()) {
        return fail("showMessageDialog would block the main thread; use showMessageDialogAsync");
    }
    // std::function needs a copyable callable, which the shared_ptr around the sender provides.
    auto [sender, receiver] = makeOneShot<DialogResult>();
    // The only owner of the sender is the dialog's job: if that job is dropped
    // unanswered, the channel closes and this thread stops waiting.
    (void)showMessageDialogAsync(
        app, std::move(request),
        [sender = std::make_shared<OneShotSender<DialogResult>>(std::move(sender))](
            DialogResult result) { sender->send(std::move(result)); });
    auto result = receiver.receive();
    if (!result)
        return fail("the dialog ended before it was answered");
    return *result;
}

}  // namespace velmora::services
