#include "update/desktop_proxy.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora::update {
namespace {

// Shared by the caller and the thread that asks: whichever finishes last
// frees it, so a caller that gave up leaves nothing dangling.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<std::vector<std::string>>> answer;
};

Result<std::vector<std::string>> lookUp(GProxyResolver* resolver, const std::string& url,
                                        GCancellable* cancellable) {
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), cancellable, &error);
    if (!proxies) {
        std::string why = error ? error->message : "no reason given";
        if (error)
            g_error_free(error);
        return fail("the desktop's proxy settings could not be read: " + why);
    }
    std::vector<std::string> answers;
    for (gchar** p = proxies; *p; ++p)
        answers.emplace_back(*p);
    g_strfreev(proxies);
    return answers;
}

}  // namespace

Result<std::vector<std::string>> askDesktopProxy(const std::string& url,
                                                 std::chrono::milliseconds bound) {
    // Made here, on the caller's thread, with no private context pushed: a
    // resolver that watches settings then hears of changes on the process's
    // main loop, where there is one.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver)
        return fail("the desktop's proxy settings could not be read: no proxy resolver");
    auto lookup = std::make_shared<Lookup>();
    GCancellable* cancellable = g_cancellable_new();
    // One reference each for this caller and the thread.
    g_object_ref(cancellable);
    g_object_ref(resolver);
    // The synchronous call on a thread of its own: the asynchronous one would
    // need a main context iterated on this thread, and neither form can be
    // stopped where the resolver runs a configuration script.
    try {
        std::thread([lookup, resolver, cancellable, url] {
            auto answer = lookUp(resolver, url, cancellable);
            g_object_unref(resolver);
            g_object_unref(cancellable);
            std::lock_guard lock(lookup->mutex);
            lookup->answer = std::move(answer);
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        g_object_unref(resolver);
        g_object_unref(cancellable);
        g_object_unref(cancellable);
        return fail(std::string("the desktop's proxy settings could not be asked: ") + e.what());
    }
    std::unique_lock lock(lookup->mutex);
    bool answered = lookup->done.wait_for(lock, bound, [&] { return lookup->answer.has_value(); });
    if (!answered)
        g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (!answered) {
        return fail(
            "the desktop's proxy settings gave no answer within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s");
    }
    return std::move(*lookup->answer);
}

}  // namespace velmora::update
