/*
 * Builds one-shot and repeating timers from single MainQueue entries: Schedule arms the first, and
 * Fire runs the callback and arms the next if the timer repeats. The queued closure shares State
 * with the Timer, so a callback may destroy its own Timer while Fire is still using the state.
 * Invalidate clears valid and cancels the queued entry. The state lock is not held during calls to
 * the queue or the callback.
 */
#include "platform/Timer.h"

#include <mutex>

namespace vyra {

struct Timer::State {
    State(MainQueue& q, Clock::MonoTime::duration i, bool r, std::function<void()> f)
        : queue(q), interval(i), repeats(r), fire(std::move(f)) {}

    // Not owned: the queue must outlive the Timer, whose destructor may call CancelTimer on it.
    MainQueue& queue;
    const Clock::MonoTime::duration interval;
    const bool repeats;
    const std::function<void()> fire;

    std::mutex mutex;
    bool valid = true;
    MainQueue::TimerId pending = 0;  // the queue's entry, 0 when none
};

std::unique_ptr<Timer> Timer::Schedule(MainQueue& queue, std::chrono::milliseconds interval,
                                       bool repeats, std::function<void()> fire) {
    // Fire divides by the interval of a repeating timer, so it must not be zero.
    if (repeats && interval <= std::chrono::milliseconds::zero())
        interval = std::chrono::milliseconds{1};
    if (interval < std::chrono::milliseconds::zero())
        interval = std::chrono::milliseconds::zero();
    auto state = std::make_shared<State>(queue, interval, repeats, std::move(fire));
    std::unique_ptr<Timer> timer(new Timer(state));
    Arm(state, queue.GetClock().Monotonic() + interval);
    return timer;
}

Timer::Timer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Timer::~Timer() {
    Invalidate();
}

void Timer::Invalidate() {
    MainQueue::TimerId pending;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->valid = false;
        pending = m_state->pending;
        m_state->pending = 0;
    }
    if (pending != 0)
        m_state->queue.CancelTimer(pending);
}

bool Timer::IsValid() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->valid;
}

void Timer::Arm(const std::shared_ptr<State>& state, Clock::MonoTime deadline) {
    // The queue is called outside the state lock (it calls the wake handler);
    // an Invalidate that slips in between is caught just after.
    const auto id =
        state->queue.ScheduleTimer(deadline, [state, deadline] { Fire(state, deadline); });
    bool cancel = false;
    {
        std::lock_guard lock(state->mutex);
        if (state->valid)
            state->pending = id;
        else
            cancel = true;
    }
    if (cancel)
        state->queue.CancelTimer(id);
}

void Timer::Fire(const std::shared_ptr<State>& state, Clock::MonoTime scheduled) {
    {
        std::lock_guard lock(state->mutex);
        if (!state->valid)
            return;
        state->pending = 0;
        // Cleared before the callback, so a one-shot timer already reads as invalid inside it.
        if (!state->repeats)
            state->valid = false;
    }
    if (state->fire)
        state->fire();
    if (!state->repeats)
        return;
    {
        // Checked again because the callback may have invalidated or destroyed the Timer.
        std::lock_guard lock(state->mutex);
        if (!state->valid)
            return;
    }
    // The next tick after now on the original grid.
    const auto now = state->queue.GetClock().Monotonic();
    auto next = scheduled + state->interval;
    // Missed ticks are skipped, not made up: with scheduled at 100 ms, an interval of 10 ms and
    // now at 137 ms, next starts at 110, and 27 / 10 * 10 + 10 adds 30, giving 140.
    if (next <= now)
        next += (now - next) / state->interval * state->interval + state->interval;
    Arm(state, next);
}

}  // namespace vyra
