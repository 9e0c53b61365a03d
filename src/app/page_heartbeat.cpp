/*
 * Each beat counts silence, may send a probe and posts the next beat, until the window or this
 * object is gone. Answers and dialogs clear the count, and reportedStopped_ lets a recovery be
 * reported only after a stop.
 */
#include "app/page_heartbeat.hpp"

#include <algorithm>

namespace velmora::app {

PageHeartbeat::PageHeartbeat(shell::ShellHandle app, std::string label, Report report)
    : app_(std::move(app)), label_(std::move(label)), report_(std::move(report)) {}

void PageHeartbeat::start() {
    std::weak_ptr<PageHeartbeat> weak = weak_from_this();
    app_.platform().eventLoop().postAfter(kBeat, [weak] {
        if (auto self = weak.lock())
            self->beat();
    });
}

void PageHeartbeat::onPageProcessEnded() {
    // Late answers carry the old number and are ignored, so they cannot push inFlight_ below zero.
    ++generation_;
    inFlight_ = 0;
    beatsWithoutAnswer_ = 0;
    dialogsOpen_ = 0;
    reportedStopped_ = false;
}

void PageHeartbeat::onDialog(bool shown) {
    beatsWithoutAnswer_ = 0;
    if (!shown) {
        dialogsOpen_ = std::max(0, dialogsOpen_ - 1);
        return;
    }
    ++dialogsOpen_;
    if (reportedStopped_) {
        reportedStopped_ = false;
        report_(true);
    }
}

void PageHeartbeat::beat() {
    auto* window = app_.window(label_);
    if (!window)
        return;
    // Without answers, beat 1 only sends and beats 2 to 4 count to 3, so beat 4 reports; the ==
    // stops repeats. An open dialog skips the increment.
    if (inFlight_ > 0 && dialogsOpen_ == 0 && ++beatsWithoutAnswer_ == kBeatsWithoutAnswer) {
        reportedStopped_ = true;
        report_(false);
    }
    if (inFlight_ < kMostInFlight) {
        ++inFlight_;
        std::weak_ptr<PageHeartbeat> weak = weak_from_this();
        window->webView().probe([weak, generation = generation_] {
            auto self = weak.lock();
            if (!self || generation != self->generation_)
                return;
            --self->inFlight_;
            self->beatsWithoutAnswer_ = 0;
            if (self->reportedStopped_) {
                self->reportedStopped_ = false;
                self->report_(true);
            }
        });
    }
    start();
}

}  // namespace velmora::app
