// Delivers notifications to observers registered by name, optionally only for
// one sender. Post calls the matching observers synchronously on the calling
// thread (by convention the main thread; core code reaches it through
// MainQueue::Post), in registration order, outside the internal lock.
// Adding and removing observers is safe from any thread and during a Post: an
// observer removed during a dispatch is not called afterwards, one added
// during a dispatch is first called by the next Post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Notification.h"
#include "platform/ObserverToken.h"

namespace vyra {

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // The application's centre; lives until exit.
    static NotificationCenter& Default();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // sender null: notifications from any sender.
    [[nodiscard]] ObserverToken AddObserver(std::string name, Callback callback,
                                            const void* sender = nullptr);

    void Post(const Notification& notification);

private:
    struct Registry;

    // Tokens hold it weakly, so they may outlive the centre.
    std::shared_ptr<Registry> m_registry;
};

}  // namespace vyra
