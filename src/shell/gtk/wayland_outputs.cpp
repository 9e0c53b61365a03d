/*
 * Asks the Wayland compositor for its outputs over GDK's own connection and matches them to GDK
 * monitors. read() binds each output on a private event queue, and the listeners fill in the
 * Output objects while two round trips are dispatched. Plain copies of the results go into the
 * returned object, so the protocol objects are gone when read() returns. of() then works on those
 * copies without talking to the compositor.
 */
#include "shell/gtk/wayland_outputs.hpp"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velmora::gtk {
namespace {

// Bound at version 3 where the compositor offers it: from there on the
// client can say it is done with an output, and the compositor frees its
// side. At version 2 it keeps the output bound for as long as we are
// connected, one more for every read.
constexpr std::uint32_t kOutputVersion = WL_OUTPUT_RELEASE_SINCE_VERSION;

// Adds the protocol object to the plain data. It is held by pointer in Scan, since the listener
// keeps the object's address and a growing vector would move it.
struct Output : WaylandOutputs::Output {
    wl_output* proxy = nullptr;
    ~Output() {
        if (!proxy)
            return;
        if (wl_output_get_version(proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(proxy);
        else
            wl_output_destroy(proxy);
    }
};

struct Scan {
    std::vector<std::unique_ptr<Output>> outputs;
};

void onGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char* model, std::int32_t) {
    auto* output = static_cast<Output*>(data);
    output->position = {x, y};
    output->model = model ? model : "";
}

void onMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t) {
    // An output may announce several modes; only the current one counts. Sizes that are not
    // positive are ignored, so a zero width later means no usable mode came.
    if (!(flags & WL_OUTPUT_MODE_CURRENT) || width <= 0 || height <= 0)
        return;
    static_cast<Output*>(data)->mode.mode = {static_cast<std::uint32_t>(width),
                                             static_cast<std::uint32_t>(height)};
}

void onDone(void*, wl_output*) {}

void onScale(void* data, wl_output*, std::int32_t factor) {
    if (factor > 0)
        static_cast<Output*>(data)->mode.scale = factor;
}

// Bound at version 3 at most, the events of later versions are never sent.
const wl_output_listener kOutputListener = {onGeometry, onMode, onDone, onScale, nullptr, nullptr};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    // Version 2 is the lowest that sends the scale, so older outputs are passed over.
    if (std::strcmp(interface, wl_output_interface.name) != 0 || version < 2)
        return;
    auto* scan = static_cast<Scan*>(data);
    auto output = std::make_unique<Output>();
    // Binds at the lower of the two versions: an offer of 4 is bound at 3, an offer of 2 at 2.
    // Asking for more than is offered would be a protocol error.
    output->proxy = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
    if (!output->proxy)
        return;
    wl_output_add_listener(output->proxy, &kOutputListener, output.get());
    scan->outputs.push_back(std::move(output));
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

struct QueueDeleter {
    void operator()(wl_event_queue* q) const { wl_event_queue_destroy(q); }
};
struct WrapperDeleter {
    void operator()(wl_display* d) const { wl_proxy_wrapper_destroy(d); }
};
struct RegistryDeleter {
    void operator()(wl_registry* r) const { wl_registry_destroy(r); }
};

}  // namespace

// Blocks until the compositor has answered both round trips. Declaration order matters: scan comes
// after the queue and the wrapper, so the outputs are destroyed before the queue they are attached
// to.
WaylandOutputs WaylandOutputs::read(GdkDisplay* display) {
    WaylandOutputs out;
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return out;
    wl_display* wl = gdk_wayland_display_get_wl_display(display);
    if (!wl)
        return out;
    // A private queue: dispatching it runs our listeners only, never GDK's.
    std::unique_ptr<wl_event_queue, QueueDeleter> queue(wl_display_create_queue(wl));
    if (!queue)
        return out;
    std::unique_ptr<wl_display, WrapperDeleter> wrapper(
        static_cast<wl_display*>(wl_proxy_create_wrapper(wl)));
    if (!wrapper)
        return out;
    // The queue is set on a wrapper, not on GDK's display object, whose events would otherwise be
    // diverted. The registry made from the wrapper inherits the queue, and so do the outputs bound
    // through it.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper.get()), queue.get());
    Scan scan;
    {
        std::unique_ptr<wl_registry, RegistryDeleter> registry(
            wl_display_get_registry(wrapper.get()));
        if (!registry)
            return out;
        wl_registry_add_listener(registry.get(), &kRegistryListener, &scan);
        // The first round trip lists the outputs, the second brings their state.
        if (wl_display_roundtrip_queue(wl, queue.get()) < 0 ||
            wl_display_roundtrip_queue(wl, queue.get()) < 0)
            return out;
    }
    // Copying into outputs_ keeps only the base part, position, model and mode; the protocol
    // object stays with scan, which releases it.
    for (const auto& output : scan.outputs) {
        if (output->mode.mode.width != 0)
            out.outputs_.push_back(*output);
    }
    return out;
}

std::optional<shell::OutputMode> WaylandOutputs::of(GdkMonitor* monitor) const {
    if (!monitor || outputs_.empty())
        return std::nullopt;
    GdkRectangle where;
    gdk_monitor_get_geometry(monitor, &where);
    const char* model = gdk_monitor_get_model(monitor);
    for (const auto& output : outputs_) {
        // Position and model must both agree: two monitors of one model are told apart by where
        // they are. A missing model on either side is compared as an empty string.
        if (output.position == shell::Position{where.x, where.y} &&
            output.model == (model ? model : ""))
            return output.mode;
    }
    // With a single output there is nothing to confuse it with, so it is used even if its position
    // or model differs from GDK's. With several, no match gives an empty result and the caller
    // keeps GDK's values.
    if (outputs_.size() == 1)
        return outputs_.front().mode;
    return std::nullopt;
}

}  // namespace velmora::gtk
