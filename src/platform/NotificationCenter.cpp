/*
 * Delivers a notification in two steps: Post copies the matching observers under the registry's
 * lock, then calls them with the lock released, so a callback may add, remove or post again
 * without deadlock. AddObserver returns a token whose closure removes the entry by id and holds
 * the registry weakly. Removal both erases the entry and clears its active flag, because a
 * dispatch already under way works from its own copy of the list.
 */
#include "platform/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vyra {
namespace {

struct Observer {
    Observer(uint64_t i, std::string n, NotificationCenter::Callback c, const void* s)
        : id(i), name(std::move(n)), callback(std::move(c)), sender(s) {}

    const uint64_t id;
    const std::string name;
    const NotificationCenter::Callback callback;
    const void* const sender;
    // Cleared on removal, so a dispatch that already copied the list skips it.
    std::atomic<bool> active{true};
};

}  // namespace

struct NotificationCenter::Registry {
    std::mutex mutex;
    uint64_t nextId = 1;
    std::vector<std::shared_ptr<Observer>> observers;  // registration order

    void Remove(uint64_t id) {
        std::shared_ptr<Observer>
            removed;  // released after the lock: the callback's captures may do anything
        std::lock_guard lock(mutex);
        for (auto it = observers.begin(); it != observers.end(); ++it) {
            if ((*it)->id == id) {
                (*it)->active.store(false);
                removed = std::move(*it);
                observers.erase(it);
                return;
            }
        }
    }
};

NotificationCenter& NotificationCenter::Default() {
    // Never deleted, so code that runs during static destruction still finds a live centre.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() : m_registry(std::make_shared<Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::AddObserver(std::string name, Callback callback,
                                              const void* sender) {
    uint64_t id;
    {
        std::lock_guard lock(m_registry->mutex);
        // Ids only count up, so a removal by id cannot hit an observer added later.
        id = m_registry->nextId++;
        m_registry->observers.push_back(
            std::make_shared<Observer>(id, std::move(name), std::move(callback), sender));
    }
    return ObserverToken([weak = std::weak_ptr<Registry>(m_registry), id] {
        if (auto registry = weak.lock())
            registry->Remove(id);
    });
}

void NotificationCenter::Post(const Notification& notification) {
    // These shared pointers keep an observer and its callback alive until the dispatch ends, even
    // if its token is dropped meanwhile.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(m_registry->mutex);
        for (const auto& observer : m_registry->observers) {
            if (observer->name == notification.name &&
                (observer->sender == nullptr || observer->sender == notification.sender))
                matching.push_back(observer);
        }
    }
    for (const auto& observer : matching) {
        // Read just before each call: when the first callback drops the second observer's token,
        // the second is skipped.
        if (observer->active.load() && observer->callback)
            observer->callback(notification);
    }
}

}  // namespace vyra
