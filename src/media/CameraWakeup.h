// Where a camera's network thread can be woken from its wait: the thread
// attaches its wake-up event for the camera index while it runs, and every
// producer of something that thread takes (frames, audio, recorder samples,
// detection results, settings changes, LAN viewers, a stop) wakes it.
// Thread-safe; Wake never blocks. Indices outside 0..15 do nothing.
#pragma once

namespace vyra {
class WakeupEvent;
}

namespace vyra::CameraWakeup {

// event must stay alive until it is detached.
void Attach(int index, WakeupEvent* event);
// Only the event attached is detached (a newer thread's stays).
void Detach(int index, const WakeupEvent* event);
void Wake(int index);

}  // namespace vyra::CameraWakeup
