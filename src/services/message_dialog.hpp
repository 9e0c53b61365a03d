#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shell/dialog_presenter.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::services {

enum class MessageKind { Info, Warning, Error };

// Which buttons an alert has. The custom cases carry their labels: one for
// OkCustom, two for OkCancelCustom, three for YesNoCancelCustom.
struct DialogButtons {
    enum class Case {
        Ok,
        OkCancel,
        YesNo,
        YesNoCancel,
        OkCustom,
        OkCancelCustom,
        YesNoCancelCustom
    };
    Case kind = Case::Ok;
    std::vector<std::string> labels;
};

// "Yes", "No", "Ok", "Cancel", or a custom button's label.
using DialogResult = std::string;

struct MessageDialogRequest {
    std::optional<std::string> title;  // none: the product name
    std::string message;
    MessageKind kind = MessageKind::Info;
    DialogButtons buttons;
    std::optional<std::string> parentLabel;  // none: application-modal
};

// Button titles in the order they are added; the first is the default.
std::vector<std::string> buttonTitles(const DialogButtons& buttons);
// The result for a response (1000 for the first button, ...); any other
// response, a dialog closed some other way, is "Cancel".
DialogResult mapResponse(const DialogButtons& buttons, int response);
shell::DialogSpec dialogSpecFor(const MessageDialogRequest& request, std::string productName);

// A dialog on its way to the screen or on it, which its caller may take back
// before the user answers: a question the situation has already settled.
class ShownDialog {
  public:
    ShownDialog() = default;
    // Main thread. Closes the dialog, or keeps it from being shown; `done`
    // then never runs. Does nothing once the user has answered.
    void dismiss() const;

  private:
    friend ShownDialog showMessageDialogAsync(const shell::ShellHandle&, MessageDialogRequest,
                                              std::function<void(DialogResult)>);
    struct State {
        bool dismissed = false;
        bool answered = false;
        shell::DialogId id = 0;
    };
    std::shared_ptr<State> state_;
    std::optional<shell::ShellHandle> app_;
};

// Any thread, the main thread included: the dialog is shown on the main
// thread and `done` runs there once the user has answered.
ShownDialog showMessageDialogAsync(const shell::ShellHandle& app, MessageDialogRequest request,
                                   std::function<void(DialogResult)> done);

// Any thread but the main one, which it would have to wait for: blocks until
// the user has answered. Fails on the main thread, and when the event loop
// ends before the dialog could be shown.
Result<DialogResult> showMessageDialog(const shell::ShellHandle& app, MessageDialogRequest request);

}  // namespace velmora::services
