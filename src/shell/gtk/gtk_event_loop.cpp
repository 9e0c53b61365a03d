#include "shell/gtk/gtk_event_loop.hpp"

#include <algorithm>
#include <memory>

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
    g_main_loop_run(loop_);
    return exitCode_;
}

void GtkEventLoop::quit(int exitCode) {
    // Queued behind the work already posted, so that work still runs.
    post([this, exitCode] {
        exitCode_ = exitCode;
        g_main_loop_quit(loop_);
    });
}

}  // namespace velmora::gtk
