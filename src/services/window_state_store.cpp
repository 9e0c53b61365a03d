/*
 * Carries window placements between live windows and a table keyed by window label. A restore
 * either applies a label's record to its window or, lacking a useful one, fills the record from
 * the window. Resize, move and close events then keep existing records current, and a save
 * refreshes the records of open windows before passing the table to the caller's writer. Window
 * calls report failure as a status, and most steps hand the first failure straight back, leaving
 * whatever was done before it in place.
 */
#include "services/window_state_store.hpp"

#include <array>

#include "shell/window_fit.hpp"

namespace velmora::services {
namespace {

// Evaluates the expression once and returns a failed status from the enclosing function, so it
// fits only functions that return Status. The do/while wrapper makes it one statement, which lets
// it stand under an unbraced if.
#define VELMORA_TRY(expr)                    \
    do {                                     \
        if (auto status_ = (expr); !status_) \
            return status_;                  \
    } while (0)

// On failure `out` is not touched, so a record field filled this way keeps its earlier value.
template <class T>
Status queryInto(const Result<T>& result, T& out) {
    if (!result)
        return std::unexpected(result.error());
    out = *result;
    return {};
}

// The ranges are half-open: a monitor at x 0 with width 1920 holds 0 to 1919, and 1920 belongs to
// a neighbour on its right. The casts keep the sums signed, as monitors left of or above the
// origin have negative positions.
bool contains(const shell::Monitor& m, std::int64_t x, std::int64_t y) {
    return m.position.x <= x && x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
           m.position.y <= y && y < m.position.y + static_cast<std::int64_t>(m.size.height);
}

// A saved position is used only when some monitor still shows a corner of the
// window placed there; a disconnected display must not strand the window.
bool onSomeMonitor(const std::vector<shell::Monitor>& monitors, shell::Position p,
                   std::uint32_t width, std::uint32_t height) {
    // Widened to 64 bits before adding: a window at x -1920 with width 800 has its right corner at
    // -1120, where unsigned 32-bit arithmetic would wrap to a huge number.
    const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {{
        {p.x, p.y},
        {std::int64_t{p.x} + width, p.y},
        {p.x, std::int64_t{p.y} + height},
        {std::int64_t{p.x} + width, std::int64_t{p.y} + height},
    }};
    for (const auto& monitor : monitors) {
        for (auto [x, y] : corners) {
            if (contains(monitor, x, y))
                return true;
        }
    }
    return false;
}

// Scales the frame allowance by the monitor's factor, taking 1 when the factor is zero or
// negative. The cast drops the fraction: an allowance of 37 at scale 1.5 is 55.5 and becomes 55.
shell::Size frameOn(const shell::Monitor& monitor) {
    double scale = monitor.scaleFactor > 0 ? monitor.scaleFactor : 1.0;
    return {static_cast<std::uint32_t>(shell::kFrameAllowance.width * scale),
            static_cast<std::uint32_t>(shell::kFrameAllowance.height * scale)};
}

shell::Size outerSize(shell::Size inner, shell::Size frame) {
    return {inner.width + frame.width, inner.height + frame.height};
}

// The monitor a placement at `p` lands on: the first holding a corner of it,
// else the first of all (where a window without a known place is assumed).
const shell::Monitor* monitorFor(const std::vector<shell::Monitor>& monitors, shell::Position p,
                                 shell::Size size) {
    // Iterates by reference because the returned pointer leads into the caller's vector, which
    // must outlive its use. A window spanning two monitors goes to the one listed first.
    for (const auto& monitor : monitors) {
        if (onSomeMonitor({monitor}, p, size.width, size.height))
            return &monitor;
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

// Puts a saved record onto a window, touching only the aspects named in `flags`. Placement is
// worked out in full before the window is moved or sized, and showing comes last, so the window
// appears with its placement already requested.
Status applyRecord(shell::Window& window, const WindowStateRecord& r, std::uint32_t flags) {
    if (flags & kStateDecorations)
        VELMORA_TRY(window.setDecorations(r.decorated));
    // A maximized window's latest position is where maximizing put it, so the one before is used.
    // If a window at 200,150 is maximized and one move to 0,0 arrives, the record holds x,y 0,0
    // and prev 200,150; it is placed at 200,150 and then maximized.
    shell::Position p =
        r.maximized ? shell::Position{r.prev_x, r.prev_y} : shell::Position{r.x, r.y};
    auto monitors = window.availableMonitors();
    // The four corners of the placement as saved decide whether it is used.
    bool onScreen = onSomeMonitor(monitors, p, r.width, r.height);
    // A size saved on a larger screen is brought down to fit this one's work
    // area, and such a window is centred there, as a first start would be.
    shell::Size size{r.width, r.height};
    // With no monitors reported there is nothing to fit against, and the saved size is used
    // unchanged.
    if (const auto* monitor = monitorFor(monitors, p, size)) {
        auto area = monitor->usableArea();
        auto frame = frameOn(*monitor);
        auto fit = shell::fitToWorkArea(size, size, area.size, frame).size;
        // A size that already fits keeps its saved position. An off-screen placement is not
        // recentred either, since its position is not going to be set; only its size is brought
        // down.
        if (fit != size && onScreen)
            p = shell::centredIn(area, outerSize(fit, frame));
        size = fit;
    }
    // Where the window system keeps windows' places to itself, the compositor
    // places the window; the saved place is only kept for another session.
    if ((flags & kStatePosition) && window.positionKnown() && onScreen)
        VELMORA_TRY(window.setOuterPosition(p));
    if (flags & kStateSize)
        VELMORA_TRY(window.setInnerSize(size));
    // Only ever maximizes: a record without the mark leaves the window's state as it is, unlike
    // fullscreen below, which is set either way.
    if ((flags & kStateMaximized) && r.maximized)
        VELMORA_TRY(window.maximize());
    if (flags & kStateFullscreen)
        VELMORA_TRY(window.setFullscreen(r.fullscreen));
    // A record saved as hidden does not hide the window; it merely leaves the showing to others.
    if ((flags & kStateVisible) && r.visible) {
        VELMORA_TRY(window.show());
        VELMORA_TRY(window.setFocus());
    }
    return {};
}

// Fills a fresh record for a window that has none. Unlike updateWindowState it takes size and
// position even while the window is maximized or minimized, because there is no earlier placement
// to preserve. Fields whose flag is missing keep their defaults.
Status recordFromWindow(shell::Window& window, WindowStateRecord& r, std::uint32_t flags) {
    if (flags & kStateSize) {
        shell::Size size;
        VELMORA_TRY(queryInto(window.innerSize(), size));
        r.width = size.width;
        r.height = size.height;
    }
    if ((flags & kStatePosition) && window.positionKnown()) {
        shell::Position position;
        VELMORA_TRY(queryInto(window.outerPosition(), position));
        r.x = position.x;
        r.y = position.y;
    } else if (flags & kStatePosition) {
        // The window opened centred; record that rather than a corner, so a
        // session that can place windows reopens it where it was meant to be.
        auto monitors = window.availableMonitors();
        // A failed size query is tolerated here, not returned: the position then simply stays at
        // the record's default.
        auto size = window.innerSize();
        if (!monitors.empty() && size) {
            auto p = shell::centredIn(monitors.front().usableArea(),
                                      outerSize(*size, frameOn(monitors.front())));
            r.x = p.x;
            r.y = p.y;
        }
    }
    if (flags & kStateMaximized)
        VELMORA_TRY(queryInto(window.isMaximized(), r.maximized));
    if (flags & kStateVisible)
        VELMORA_TRY(queryInto(window.isVisible(), r.visible));
    if (flags & kStateDecorations)
        VELMORA_TRY(queryInto(window.isDecorated(), r.decorated));
    if (flags & kStateFullscreen)
        VELMORA_TRY(queryInto(window.isFullscreen(), r.fullscreen));
    return {};
}

}  // namespace

Status updateWindowState(shell::Window& window, WindowStateRecord& record, std::uint32_t flags) {
    bool maximized = false, minimized = false;
    // Asked for even when only size or position is wanted, because the answer decides below
    // whether those two may be written.
    if (flags & (kStateSize | kStatePosition | kStateMaximized)) {
        VELMORA_TRY(queryInto(window.isMaximized(), maximized));
    }
    if (flags & (kStateSize | kStatePosition)) {
        VELMORA_TRY(queryInto(window.isMinimized(), minimized));
    }
    if (flags & kStateMaximized)
        record.maximized = maximized;
    if (flags & kStateFullscreen)
        VELMORA_TRY(queryInto(window.isFullscreen(), record.fullscreen));
    if (flags & kStateDecorations)
        VELMORA_TRY(queryInto(window.isDecorated(), record.decorated));
    if (flags & kStateVisible)
        VELMORA_TRY(queryInto(window.isVisible(), record.visible));
    // Keeps the last normal placement. A 1200×800 window that is now maximized stays recorded as
    // 1200×800 with the maximized mark, so a later session can both maximize it and give it a size
    // to return to.
    if (maximized || minimized)
        return {};
    if (flags & kStateSize) {
        shell::Size size;
        VELMORA_TRY(queryInto(window.innerSize(), size));
        // A window being torn down can report 0×0; that is never a placement
        // worth reopening with.
        if (size.width > 0 && size.height > 0) {
            record.width = size.width;
            record.height = size.height;
        }
    }
    // Without a known place the record keeps the last one that was known.
    if ((flags & kStatePosition) && window.positionKnown()) {
        shell::Position position;
        VELMORA_TRY(queryInto(window.outerPosition(), position));
        record.x = position.x;
        record.y = position.y;
    }
    return {};
}

void WindowStateStore::replaceTable(WindowStateTable table) {
    std::lock_guard lock(tableMutex_);
    table_ = std::move(table);
}

// Returns a copy, so the caller can read it without holding the lock and sees no later changes.
WindowStateTable WindowStateStore::snapshot() const {
    std::lock_guard lock(tableMutex_);
    return table_;
}

Status WindowStateStore::restore(shell::Window& window, std::uint32_t flags) {
    std::lock_guard restoring(restoreLock_);
    std::lock_guard lock(tableMutex_);
    std::string label = window.label();
    // The blank record left by ensureRecord falls through to the recording path below, just like a
    // missing label.
    if (auto it = table_.find(label); it != table_.end() && it->second != WindowStateRecord{}) {
        return applyRecord(window, it->second, flags);
    }
    WindowStateRecord record;
    VELMORA_TRY(recordFromWindow(window, record, flags));
    // Stored only once every query has succeeded, so a failure leaves no half-filled record
    // behind.
    table_[label] = record;
    // A window seen for the first time is shown whatever visibility was just recorded, since no
    // earlier session left a choice to honour.
    if (flags & kStateVisible) {
        VELMORA_TRY(window.show());
        VELMORA_TRY(window.setFocus());
    }
    return {};
}

void WindowStateStore::ensureRecord(const std::string& label) {
    std::lock_guard lock(tableMutex_);
    // An existing record is left as it is, so calling this after a table was loaded loses nothing.
    table_.try_emplace(label);
}

bool WindowStateStore::restoreRunning() {
    if (!restoreLock_.try_lock())
        return true;
    restoreLock_.unlock();
    return false;
}

// Updates only labels already in the table; events for others are ignored. Failing queries do not
// end the handling, they fall back to a default answer.
void WindowStateStore::onWindowEvent(shell::Window& window, const std::string& label,
                                     std::uint32_t flags, const shell::WindowEvent& event) {
    using Kind = shell::WindowEvent::Kind;
    switch (event.kind) {
        case Kind::Resized: {
            if (!(flags & kStateSize) || restoreRunning())
                return;
            // An undecorated or fixed-size window is never taken for maximized.
            bool maximizedForResize = window.isDecorated().value_or(false) &&
                                      window.isResizable().value_or(false) &&
                                      window.isMaximized().value_or(false);
            if (window.isMinimized().value_or(false) || maximizedForResize)
                return;
            std::lock_guard lock(tableMutex_);
            if (auto it = table_.find(label); it != table_.end()) {
                // The window's own answer is preferred; the size carried by the event is used only
                // if the query fails.
                shell::Size size = window.innerSize().value_or(event.size);
                it->second.width = size.width;
                it->second.height = size.height;
            }
            return;
        }
        case Kind::Moved: {
            if (!(flags & kStatePosition) || !window.positionKnown() || restoreRunning())
                return;
            if (window.isMinimized().value_or(false))
                return;
            std::lock_guard lock(tableMutex_);
            if (auto it = table_.find(label); it != table_.end()) {
                // The old position is shifted to prev before being overwritten; applyRecord relies
                // on this for maximized windows. Reversing the order would make both positions
                // equal.
                it->second.prev_x = it->second.x;
                it->second.prev_y = it->second.y;
                it->second.x = event.position.x;
                it->second.y = event.position.y;
            }
            return;
        }
        // Takes a last full reading while the window still exists. The status is dropped, as this
        // handler has no way to report it, and fields read before a failure stay updated.
        case Kind::CloseRequested: {
            std::lock_guard lock(tableMutex_);
            if (auto it = table_.find(label); it != table_.end()) {
                (void)updateWindowState(window, it->second, flags);
            }
            return;
        }
        default:
            return;
    }
}

// Runs entirely under the table's mutex, including both callbacks, so neither `open` nor `write`
// may call back into this store: the mutex is not recursive.
Status WindowStateStore::save(std::uint32_t flags,
                              const std::function<shell::Window*(const std::string&)>& open,
                              const std::function<Status(const WindowStateTable&)>& write) {
    std::lock_guard lock(tableMutex_);
    for (auto& [label, record] : table_) {
        // A null window means the label is not open now; its record is still written as it stands,
        // so its placement survives sessions that never open it.
        if (auto* window = open(label))
            VELMORA_TRY(updateWindowState(*window, record, flags));
    }
    return write(table_);
}

}  // namespace velmora::services
