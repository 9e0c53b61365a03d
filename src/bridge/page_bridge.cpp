/*
 * Joins a web view's two call transports, scheme requests and posted messages, to one path through
 * processCall. Each transport reads its call in a task on the shared runtime, then the key, the
 * caller's access and the dispatch follow in that order. The answer callback hides the transport:
 * one side responds to the request, the other evaluates a script in the page. That script goes
 * through runOnMain, which looks the window up again by its label.
 */
#include "bridge/page_bridge.hpp"

#include <cstdio>

#include "base/task_runtime.hpp"
#include "bridge/access_check.hpp"
#include "bridge/answer.hpp"
#include "bridge/app_scheme.hpp"
#include "bridge/command_dispatch.hpp"
#include "bridge/ipc_message.hpp"
#include "bridge/ipc_scheme.hpp"

namespace velmora::bridge {
namespace {

void evaluateIn(const shell::ShellHandle& app, const std::string& label, std::string script) {
    app.runOnMain([app, label, script = std::move(script)] {
        // The window may be gone by now; then so is the page that asked.
        if (auto* window = app.window(label))
            window->webView().evaluateScript(script);
    });
}

void onSchemeRequest(const shell::ShellHandle& app, shell::WebView& view,
                     shell::SchemeRequest request, shell::SchemeResponder respond) {
    // The task keeps the label and not the view reference, because the view may be destroyed
    // before the task runs.
    TaskRuntime::shared().spawn([app, label = view.label(), request = std::move(request),
                                 respond = std::move(respond)]() mutable {
        auto outcome = readSchemeRequest(request);
        if (auto* response = std::get_if<shell::SchemeResponse>(&outcome)) {
            return respond(std::move(*response));
        }
        processCall(app, std::get<BridgeCall>(std::move(outcome)), label,
                    [respond](Result<nlohmann::json> result) { respond(schemeAnswer(result)); });
    });
}

void onIpcMessage(const shell::ShellHandle& app, shell::WebView& view, const std::string& body) {
    // The URL is read here, before the task starts, so a navigation in the meantime cannot change
    // which page the call is attributed to.
    TaskRuntime::shared().spawn([app, label = view.label(), url = view.currentUrl(), body] {
        auto call = readIpcMessage(body);
        if (!call)
            return evaluateIn(app, label, consoleErrorScript(call.error().message));
        call->callerUrl = url;
        // The ids are copied out before the call is moved away, since the answer still needs them
        // later.
        auto callback = call->callback, error = call->error;
        processCall(app, std::move(*call), label,
                    [app, label, callback, error](Result<nlohmann::json> result) {
                        evaluateIn(app, label, messageAnswer(callback, error, result));
                    });
    });
}

}  // namespace

void processCall(const shell::ShellHandle& app, BridgeCall call, const std::string& label,
                 shell::CommandReply answer) {
    // The key comes first, so a call that fails here reaches neither the access check nor a
    // command.
    if (call.key != app.invokeKey()) {
        std::fputs("velmora: bridge call dropped: the invoke key did not match\n", stderr);
        return;
    }
    Caller caller = classifyCaller(call.callerUrl, label, label);
    auto admission = checkAccess(app.config().accessTable(), call.cmd, caller);
    // Unlike a wrong key, a refused command is answered, so the page receives the error.
    if (!admission)
        return answer(std::unexpected(admission.error()));
    dispatchCommand(app, std::move(call), caller, std::move(*admission), std::move(answer));
}

void installBridge(shell::ShellHandle& app, shell::WebViewHooks& hooks) {
    // The hooks can outlive this function's `app` reference, so each captures its own copy of the
    // handle.
    shell::ShellHandle self = app;
    hooks.schemes["ipc"] = [self](shell::WebView& view, shell::SchemeRequest request,
                                  shell::SchemeResponder respond) {
        onSchemeRequest(self, view, std::move(request), std::move(respond));
    };
    hooks.onIpcMessage = [self](shell::WebView& view, const std::string& body) {
        onIpcMessage(self, view, body);
    };
    hooks.schemes["app"] = [self](shell::WebView&, shell::SchemeRequest request,
                                  shell::SchemeResponder respond) {
        // Local pages are answered directly inside the hook, without a task, a key or an access
        // check.
        respond(serveLocalPage(*self.config().assets, request.url));
    };
}

}  // namespace velmora::bridge
