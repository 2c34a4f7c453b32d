// One poll over many descriptors. A network-thread turn gathers every
// socket's descriptor and wanted events here, waits once, then hands each
// socket the events of its own slot:
//
//   set.Clear();
//   auto a = set.Add(udp.GetDescriptor(), udp.PollEvents());
//   auto b = set.Add(tcp.GetDescriptor(), tcp.PollEvents());
//   int ready = set.Wait(std::chrono::milliseconds(1));
//   udp.HandlePollEvents(set.ReadyEvents(a));
//   tcp.HandlePollEvents(set.ReadyEvents(b));
//
// A closed descriptor (-1) may be added; poll skips it and its slot reports
// no events. Used by one thread; not thread-safe.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace vyra {

class PollSet {
public:
    using Slot = size_t;

    // Empties the set, keeping its storage for the next turn.
    void Clear() { m_fds.clear(); }
    Slot Add(int descriptor, short events);
    size_t Size() const { return m_fds.size(); }

    // One poll over every slot; returns what poll returned (an interrupted
    // wait counts as 0: nothing became ready). With no slot it only waits.
    int Wait(std::chrono::milliseconds timeout);

    // The events poll reported for a slot at the last Wait.
    short ReadyEvents(Slot slot) const { return slot < m_fds.size() ? m_fds[slot].revents : 0; }

private:
    std::vector<pollfd> m_fds;
};

// How a socket reads poll's events, as select would report them: readable
// also on an error or hang-up (so recv finds and consumes it), writable also
// on an error, exceptional on urgent data.
inline bool IsReadable(short revents) {
    return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
inline bool IsWritable(short revents) {
    return (revents & (POLLOUT | POLLERR)) != 0;
}
inline bool IsExceptional(short revents) {
    return (revents & POLLPRI) != 0;
}

}  // namespace vyra
