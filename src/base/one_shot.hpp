#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace velmora {

// A one-shot channel. The receiver sees the value, or nothing when every
// sender was dropped without sending ("closed").
template <class T>
class OneShotSender {
  public:
    explicit OneShotSender(std::shared_ptr<std::promise<T>> p) : promise_(std::move(p)) {}
    void send(T value) {
        if (promise_) {
            promise_->set_value(std::move(value));
            promise_.reset();
        }
    }

  private:
    std::shared_ptr<std::promise<T>> promise_;
};

template <class T>
class OneShotReceiver {
  public:
    explicit OneShotReceiver(std::future<T> f) : future_(std::move(f)) {}
    std::optional<T> receive() {
        try {
            return future_.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }

    // Nothing when the value did not come within `timeout` (or never will).
    template <class Rep, class Period>
    std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout) {
        if (future_.wait_for(timeout) != std::future_status::ready)
            return std::nullopt;
        return receive();
    }

  private:
    std::future<T> future_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> makeOneShot() {
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    return {OneShotSender<T>(std::move(p)), OneShotReceiver<T>(std::move(f))};
}

}  // namespace velmora
