// Test scaffolding: runs a component's turns until a condition holds, for
// answers that come from another thread (a router worker). Each turn leaves
// that thread time; real time only bounds the wait of a broken build, it is
// never measured.
#pragma once

#include <chrono>
#include <thread>

namespace vyra::test {

template <class Done, class Turn>
bool TurnUntil(Done done, Turn turn, std::chrono::seconds giveUpAfter = std::chrono::seconds(20)) {
    const auto giveUp = std::chrono::steady_clock::now() + giveUpAfter;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        turn();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace vyra::test
