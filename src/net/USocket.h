// The non-blocking IPv4 UDP socket under every datagram a camera's network
// thread sends or receives. Senders put datagrams into per-sender queues; the
// socket's poll reads everything that arrived (the subclass's OnReceive) and
// writes queued datagrams while the descriptor accepts them, one from each
// sender in turn, so no sender can hold back another that shares the socket.
//
// Poll it either alone (Process: one poll with a 1 ms time-out) or, for one
// wait per turn over many sockets, through a PollSet with PollEvents and
// HandlePollEvents.
//
// Used only by the network thread that owns it; takes no lock. Queue records
// point at their owners, so an owner's queue must be removed
// (RemoveConnection) or the socket deleted before the owner is deleted.
#pragma once

#include <chrono>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/Host.h"
#include "core/NetAddress.h"
#include "platform/Clock.h"

namespace vyra {

class Connection;

class USocket {
public:
    // The destination address (host order) from a received datagram's
    // packet information (IP_PKTINFO); 0 when none came.
    static uint32_t PacketDestination(msghdr& message);
    // One datagram from the socket into data (cut at size) with its sender
    // and destination address (host order; 0 when no packet information
    // came); what recvmsg returned, negative when none waits.
    ssize_t ReceiveDatagram(uint8_t* data, size_t size, sockaddr_in& from, uint32_t& destination);

    // Datagrams are read into a buffer of this size; longer ones are cut.
    static constexpr int kReceiveBufferSize = 1536;

    explicit USocket(Clock& clock = Clock::System());
    virtual ~USocket();
    USocket(const USocket&) = delete;
    USocket& operator=(const USocket&) = delete;

    // Opens a descriptor bound to the wildcard address and port (0: any free
    // port), with SO_BROADCAST when broadcast is set, and records the local
    // address; 0 on success, -1 on failure (descriptor -1).
    virtual int Bind(int port, bool broadcast);
    // Closes the descriptor; the queues stay until the socket is destroyed.
    void Close();
    bool IsValid() const { return m_descriptor != -1; }
    int GetDescriptor() const { return m_descriptor; }
    // The bound port in host order, read back from the descriptor; 0 when
    // closed.
    uint16_t GetLocalPort() const;
    // The address under which this source believes it is reached on its own
    // network: chosen at Bind, then the destination of the latest datagram.
    NetAddress GetLocalAddress() const { return m_localAddress; }

    // One poll of at most wait; returns what poll returned (0 for a closed
    // socket).
    int Process(std::chrono::milliseconds wait = std::chrono::milliseconds(1));
    // The events to ask poll for (readable always, writable while a send is
    // pending).
    short PollEvents() const;
    // Acts on the events poll reported for this descriptor; returns 1 when
    // there were any, else 0.
    int HandlePollEvents(short revents);

    // Queues a copy of one datagram for to's best address in owner's queue
    // (owner may be null). A datagram for port 0 or of no bytes is dropped.
    void Send(Connection* owner, const void* data, int length, const Host& to);
    // Queues copies of one datagram for consecutive ports of to's best
    // address, for guessing a remapped outside port; n is the sender's tries
    // left (see PortRangeCopyCount). Copies that would go to port 0 are
    // dropped.
    void SendToPortRange(Connection* owner, const void* data, int length, const Host& to, int n);
    // One sendto at once, bypassing the queues; the result is ignored.
    void SendNow(const void* data, int length, const Host& to);
    // Datagrams queued for owner; -1 when owner has no queue here.
    int32_t PendingCount(const Connection* owner) const;
    // Drops owner's queue and what is left in it.
    void RemoveConnection(const Connection* owner);
    bool IsSendPending() const { return m_sendPending; }

    // How many copies SendToPortRange queues for n tries left: 6 for n <= 0,
    // else 2^min(33 - n, 10).
    static int PortRangeCopyCount(int n);

protected:
    // The descriptor is readable: read until nothing is left.
    virtual void OnReceive() = 0;
    // Follows the interface on which datagrams actually arrive: the local
    // address becomes ipv4 (host order) with the bound port.
    void SetLocalIPv4(uint32_t ipv4);
    // Every datagram leaves through this one sendto (MSG_NOSIGNAL); returns
    // its result with errno set on failure. Tests override it to script
    // failures that loopback cannot produce.
    virtual ssize_t SendTo(const void* data, size_t length, const sockaddr_in& to);

private:
    struct OutgoingDatagram {
        ByteBuffer data;
        NetAddress destination;
    };
    struct ConnectionSendQueue {
        Connection* owner = nullptr;
        std::deque<OutgoingDatagram> datagrams;
    };

    ConnectionSendQueue& QueueOf(Connection* owner);
    // Writes queued datagrams, one per owner per pass, until every queue is
    // empty or the descriptor would block.
    void OnSend();
    // Sends the head datagram of one queue; false when the flush must stop.
    bool SendHead(ConnectionSendQueue& queue);

    Clock& m_clock;
    int m_descriptor = -1;
    bool m_sendPending = false;
    std::vector<ConnectionSendQueue> m_queues;
    NetAddress m_localAddress;
    uint16_t m_boundPort = 0;
};

}  // namespace vyra
