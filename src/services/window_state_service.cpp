/*
 * Keeps window placement across runs. Initialization loads the saved table into a store, each new
 * window is restored from that store and then reports its events to it, and the store is written
 * back at exit or on command. Loading has to come before the first window is created, or there is
 * nothing to restore it from. The callbacks outlive the function that builds the service, so they
 * share the store and the options through shared pointers.
 */
#include "services/window_state_service.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "services/window_state_file.hpp"
#include "services/window_state_store.hpp"
#include "shell/shell_handle.hpp"

namespace velmora::services {
namespace {

bool listed(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

Result<std::filesystem::path> stateFile(const shell::ShellHandle& app,
                                        const WindowStateOptions& options) {
    auto folder = appConfigDir(app.config().package.identifier);
    if (!folder)
        return std::unexpected(folder.error());
    return *folder / options.fileName;
}

// The "flags" argument: an unsigned integer with no bit above the six known.
Result<std::uint32_t> flagsArgument(const nlohmann::json& args, const std::string& command) {
    // args is const, and operator[] on a const JSON object is undefined for a missing key, so
    // contains() has to come first.
    const nlohmann::json* value =
        args.is_object() && args.contains("flags") ? &args["flags"] : nullptr;
    // The value must be an integer as written: 1.0 is refused, since the library types it as a
    // float. The sign is checked before the value is read as unsigned.
    bool fits = value && value->is_number_integer() &&
                (value->is_number_unsigned() || value->get<std::int64_t>() >= 0) &&
                value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) {
        return fail("invalid args `flags` for command `" + command +
                    "`: expected an unsigned 32-bit integer");
    }
    auto flags = value->get<std::uint32_t>();
    // The known bits add up to 63, so 63 selects every property and 64 is refused. Zero passes and
    // selects none.
    if (flags & ~kAllStateFlags)
        return fail("Invalid state flags bits: " + std::to_string(flags));
    return flags;
}

// Shared by the exit handler and the save command, and to be called on the main thread because it
// looks up windows. The path is settled first, so without a config folder the store is not
// touched. Both lambdas capture by reference and must not be kept beyond the call to save().
Status saveAll(const shell::ShellHandle& app, WindowStateStore& store,
               const WindowStateOptions& options, std::uint32_t flags) {
    auto file = stateFile(app, options);
    if (!file)
        return std::unexpected(file.error());
    return store.save(
        flags,
        [&](const std::string& label) -> shell::Window* {
            // An excluded window is presented to the store as if no such window existed.
            return listed(options.excludedWindows, label) ? nullptr : app.window(label);
        },
        [&](const WindowStateTable& table) { return writeWindowStateFile(*file, table); });
}

// Turns a Status into what a command replies: JSON null for success, the error otherwise.
Result<nlohmann::json> nullOrError(const Status& status) {
    if (!status)
        return std::unexpected(status.error());
    return nlohmann::json(nullptr);
}

}  // namespace

shell::ShellService makeWindowStateService(WindowStateOptions options) {
    auto store = std::make_shared<WindowStateStore>();
    auto opts = std::make_shared<const WindowStateOptions>(std::move(options));

    shell::ShellService service;
    service.name = "window-state";
    service.initialize = [store, opts](shell::ShellHandle& app, const nlohmann::json&) -> Status {
        // A missing or unreadable file is a first start: the table starts empty.
        auto file = stateFile(app, *opts);
        // Having no config folder is treated like having no file.
        auto table =
            file ? readWindowStateFile(*file) : Result<WindowStateTable>(WindowStateTable{});
        store->replaceTable(table.value_or(WindowStateTable{}));
        return {};
    };
    service.onWindowCreated = [store, opts](shell::ShellHandle&, shell::Window& window) {
        std::string label = window.label();
        // An excluded window gets no restore, no record and no listener.
        if (listed(opts->excludedWindows, label))
            return;
        // Skipping the initial restore skips nothing else: the window still gets a record and a
        // listener. The result of a restore is dropped, so a failure does not keep the window from
        // being tracked.
        if (!listed(opts->skipInitialRestore, label))
            (void)store->restore(window, opts->flags);
        store->ensureRecord(label);
        shell::Window* target = &window;
        // Added after the restore, so events raised synchronously while restoring do not reach
        // this listener. It holds a plain pointer to the window it is registered on, so it must
        // not run once that window is gone.
        window.addEventListener(
            [store, target, label, flags = opts->flags](const shell::WindowEvent& event) {
                store->onWindowEvent(*target, label, flags, event);
            });
    };
    service.onRunEvent = [store, opts](shell::ShellHandle& app, shell::RunEvent event) {
        // The previous file stays as it was; one line says why.
        if (event != shell::RunEvent::Exit)
            return;
        if (auto saved = saveAll(app, *store, *opts, opts->flags); !saved)
            std::fprintf(stderr, "window-state: %s\n", saved.error().message.c_str());
    };

    // Commands arrive on workers; windows are touched on the main thread only.
    service.commands["save_window_state"] = [store, opts](shell::ShellHandle app,
                                                          shell::CommandInvocation call,
                                                          shell::CommandReply reply) {
        // Bad flags are answered directly, without a trip to the main thread.
        auto flags = flagsArgument(call.args, call.command);
        if (!flags)
            return reply(std::unexpected(flags.error()));
        // The lambda may run after this command has returned, so it takes copies; the copied
        // shared pointers keep the store and the options alive until then.
        app.runOnMain([app, store, opts, flags = *flags, reply] {
            reply(nullOrError(saveAll(app, *store, *opts, flags)));
        });
    };
    service.commands["restore_state"] =
        [store](shell::ShellHandle app, shell::CommandInvocation call, shell::CommandReply reply) {
            const auto& args = call.args;
            // The order of these tests matters: contains() guards the const operator[], and the
            // string check guards the get<std::string>() below.
            if (!args.is_object() || !args.contains("label") || !args["label"].is_string()) {
                return reply(
                    fail("invalid args `label` for command `restore_state`: expected a string"));
            }
            auto flags = flagsArgument(args, call.command);
            if (!flags)
                return reply(std::unexpected(flags.error()));
            app.runOnMain(
                [app, store, label = args["label"].get<std::string>(), flags = *flags, reply] {
                    // The window is looked up here and not on the worker, because it could be
                    // closed before the main thread got to this task.
                    auto* window = app.window(label);
                    if (!window)
                        return reply(fail("Couldn't find window with label: " + label));
                    reply(nullOrError(store->restore(*window, flags)));
                });
        };
    service.commands["filename"] = [opts](shell::ShellHandle, shell::CommandInvocation,
                                          shell::CommandReply reply) {
        // Gives the bare file name from the options, without the folder.
        reply(nlohmann::json(opts->fileName));
    };
    return service;
}

}  // namespace velmora::services
