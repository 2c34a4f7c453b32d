/*
 * Holds the removal function and empties the member before calling it, so Reset, moves and the
 * destructor together run it at most once.
 */
#include "platform/ObserverToken.h"

#include <utility>

namespace vyra {

ObserverToken::ObserverToken(std::function<void()> remove) : m_remove(std::move(remove)) {}

ObserverToken::~ObserverToken() {
    Reset();
}

// A moved-from std::function has an unspecified state, so exchange empties it explicitly.
ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : m_remove(std::exchange(other.m_remove, nullptr)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        Reset();
        m_remove = std::exchange(other.m_remove, nullptr);
    }
    return *this;
}

void ObserverToken::Reset() {
    if (auto remove = std::exchange(m_remove, nullptr))
        remove();
}

}  // namespace vyra
