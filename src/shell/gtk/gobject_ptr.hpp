/*
 * Ties GObject references and signal connections to C++ scope, so an early return or an erased
 * container entry releases them. A pointer starts from adopt, which leaves the count alone, or
 * from retain, which adds one; copying adds one, moving adds none, and destruction gives one back.
 * Both types can be empty, and releasing an empty one does nothing.
 */
#pragma once

#include <glib-object.h>

#include <utility>

namespace velmora::gtk {

// Owns one reference to a GObject.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns (a "transfer full" return).
    static GObjectPtr adopt(T* object) {
        GObjectPtr p;
        p.object_ = object;
        return p;
    }
    // Adds a reference of its own.
    static GObjectPtr retain(T* object) {
        // Null gives an empty pointer; g_object_ref itself accepts only an object.
        if (object)
            g_object_ref(object);
        return adopt(object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_)
            g_object_ref(object_);
    }
    GObjectPtr& operator=(const GObjectPtr& other) {
        // The new reference is taken before the move assignment releases the old one, so assigning
        // between two pointers to the same object cannot drop its count to zero.
        if (this != &other)
            *this = retain(other.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        // The member is cleared before the unref runs, so code triggered by the object's disposal
        // already finds this pointer empty.
        if (object_)
            g_object_unref(std::exchange(object_, nullptr));
    }

  private:
    T* object_ = nullptr;
};

// Disconnects a signal handler when it goes out of scope.
class SignalConnection {
  public:
    SignalConnection() = default;
    // Takes no reference: the instance must still be alive when disconnect runs.
    SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
    SignalConnection(SignalConnection&& o) noexcept
        : instance_(std::exchange(o.instance_, nullptr)), id_(std::exchange(o.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&& o) noexcept {
        if (this != &o) {
            disconnect();
            instance_ = std::exchange(o.instance_, nullptr);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }
    void disconnect() {
        if (instance_ && id_ && g_signal_handler_is_connected(instance_, id_)) {
            g_signal_handler_disconnect(instance_, id_);
        }
        instance_ = nullptr;
        id_ = 0;
    }

  private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

}  // namespace velmora::gtk
