#include "shell/gtk/gtk_event_loop.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velmora::gtk {
namespace {

gboolean runPosted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GtkEventLoop::GtkEventLoop()
    : loop_(g_main_loop_new(nullptr, FALSE)), mainThread_(std::this_thread::get_id()) {}

GtkEventLoop::~GtkEventLoop() {
    g_main_loop_unref(loop_);
}

void GtkEventLoop::post(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(work)),
                    deletePosted);
}

void GtkEventLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    g_timeout_add_full(G_PRIORITY_DEFAULT,
                       static_cast<guint>(std::max<long long>(0, delay.count())), runPosted,
                       new std::function<void()>(std::move(work)), deletePosted);
}

bool GtkEventLoop::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

int GtkEventLoop::run(std::function<void()> onReady) {
    post(std::move(onReady));
    std::vector<guint> signalSources;
    if (onEndRequested_) {
        for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
            signalSources.push_back(g_unix_signal_add(
                signal,
                [](gpointer self) -> gboolean {
                    static_cast<GtkEventLoop*>(self)->onEndRequested_();
                    return G_SOURCE_CONTINUE;
                },
                this));
        }
    }
    g_main_loop_run(loop_);
    // With the last source of a signal gone GLib gives it back its default
    // action: a second signal during the exit that follows ends the process
    // at once, as the session expects of a program that does not finish.
    for (guint source : signalSources)
        g_source_remove(source);
    return exitCode_;
}

void GtkEventLoop::onEndRequested(std::function<void()> handler) {
    onEndRequested_ = std::move(handler);
}

void GtkEventLoop::quit(int exitCode) {
    // Queued behind the work already posted, so that work still runs.
    post([this, exitCode] {
        exitCode_ = exitCode;
        g_main_loop_quit(loop_);
    });
}

}  // namespace velmora::gtk
