#include "media/CameraWakeup.h"

#include <array>
#include <mutex>

#include "media/FrameHub.h"
#include "platform/WakeupEvent.h"

namespace vyra::CameraWakeup {
namespace {

struct Slot {
    std::mutex mutex;
    WakeupEvent* event = nullptr;
};

// Never destroyed: a capture thread may still wake a camera at exit.
std::array<Slot, FrameHub::kCameraCount>& Slots() {
    static auto* slots = new std::array<Slot, FrameHub::kCameraCount>;
    return *slots;
}

Slot* SlotOf(int index) {
    if (index < 0 || index >= FrameHub::kCameraCount)
        return nullptr;
    return &Slots()[static_cast<size_t>(index)];
}

}  // namespace

void Attach(int index, WakeupEvent* event) {
    if (Slot* slot = SlotOf(index)) {
        std::lock_guard lock(slot->mutex);
        slot->event = event;
    }
}

void Detach(int index, const WakeupEvent* event) {
    if (Slot* slot = SlotOf(index)) {
        std::lock_guard lock(slot->mutex);
        if (slot->event == event)
            slot->event = nullptr;
    }
}

void Wake(int index) {
    if (Slot* slot = SlotOf(index)) {
        std::lock_guard lock(slot->mutex);
        if (slot->event != nullptr)
            slot->event->Signal();
    }
}

}  // namespace vyra::CameraWakeup
