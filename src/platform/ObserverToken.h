// Keeps an observer registered for as long as it lives: destroying or
// Reset()-ing the token removes the observer. Move-only. A token may outlive
// the NotificationCenter that issued it; removing it is then a no-op.
// Use a token from one thread at a time.
#pragma once

#include <functional>

namespace vyra {

class ObserverToken {
public:
    ObserverToken() = default;
    // remove is called once, by Reset or the destructor.
    explicit ObserverToken(std::function<void()> remove);
    ~ObserverToken();

    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    void Reset();

private:
    std::function<void()> m_remove;
};

}  // namespace vyra
