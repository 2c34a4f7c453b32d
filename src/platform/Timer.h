// A one-shot or repeating timer that fires on a MainQueue's thread, measured
// on the queue's monotonic clock. A repeating timer re-arms from its scheduled
// deadline (no drift) and, after a stall, skips the ticks it missed instead of
// firing them in a burst.
// Schedule and Invalidate are safe from any thread; after Invalidate returns
// on the main thread the timer never fires again. Destruction invalidates.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/MainQueue.h"

namespace vyra {

class Timer {
public:
    // A repeating timer with a zero interval fires once per millisecond at most.
    static std::unique_ptr<Timer> Schedule(MainQueue& queue, std::chrono::milliseconds interval,
                                           bool repeats, std::function<void()> fire);

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Invalidate();
    // False once invalidated or once a one-shot timer has fired.
    bool IsValid() const;

private:
    struct State;

    explicit Timer(std::shared_ptr<State> state);
    // Hands the queue the next deadline, unless invalidated meanwhile.
    static void Arm(const std::shared_ptr<State>& state, Clock::MonoTime deadline);
    static void Fire(const std::shared_ptr<State>& state, Clock::MonoTime scheduled);

    // Shared with the queue's pending entry, so a timer destroyed inside its
    // own callback stays alive until the callback returns.
    std::shared_ptr<State> m_state;
};

}  // namespace vyra
