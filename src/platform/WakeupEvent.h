// A descriptor that another thread can make readable: a network thread adds
// it to its one poll of a turn, so a frame, audio, a settings change or a stop
// ends the wait at once. Signal is safe from any thread and never blocks;
// Drain is for the waiting thread.
#pragma once

namespace vyra {

class WakeupEvent {
public:
    WakeupEvent();
    ~WakeupEvent();
    WakeupEvent(const WakeupEvent&) = delete;
    WakeupEvent& operator=(const WakeupEvent&) = delete;

    // -1 when the descriptor could not be made (the waits then end only by
    // their time-outs).
    int Descriptor() const { return m_descriptor; }
    void Signal();
    // Readable no more until the next Signal.
    void Drain();

private:
    int m_descriptor;
};

}  // namespace vyra
