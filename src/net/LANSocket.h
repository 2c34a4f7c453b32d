// The LAN discovery socket on UDP 12999: a viewer on the local network
// broadcasts an OP_LAN_PING with its account hash, every camera of this
// source with that account is told about the viewer (its LAN viewer queue in
// the live-state table) and one OP_LAN_PONG goes back to the sender.
//
// Datagrams, integers big-endian, both directions starting with the 8 bytes
// "VYRA_PRO" and an op byte:
//   OP_LAN_PING 1, 33 bytes: 9 account hash 20, 29 viewer's UDP port 4
//   OP_LAN_PONG 2, 30 + 8 n: 9 account hash of the first match 20, 29 n 1,
//               then per camera in index order: its main UDP port 4 and
//               its sort-order byte as 4
//
// Camera 0's network thread owns, binds and polls it; the records and queues
// it reads and fills are every camera's, under the live-state lock.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/LANSource.h"
#include "core/NetAddress.h"
#include "net/LanDiscoverySocket.h"
#include "net/USocket.h"
#include "platform/Clock.h"

namespace vyra {

class MacConnectionManager;

class LANSocket : public USocket, public LanDiscoverySocket {
public:
    static constexpr int kMagicLength = 8;
    static constexpr uint8_t kOpPing = 1;
    static constexpr uint8_t kOpPong = 2;
    static constexpr int kPingLength = 33;
    static constexpr int kPongHeaderLength = 30;
    static constexpr int kPongEntryLength = 8;
    static constexpr int kHashLength = 20;
    // LAN viewers a camera's queue holds at most; the oldest go first.
    static constexpr size_t kMaxQueuedViewers = 16;
    static constexpr int kMaxPongCameras = 16;

    // owner is not owned (it owns this socket); may be null in tests.
    explicit LANSocket(MacConnectionManager* owner, Clock& clock = Clock::System());

    bool IsValid() const override { return USocket::IsValid(); }
    int Process() override { return USocket::Process(std::chrono::milliseconds(0)); }
    void AddWaitDescriptors(PollSet& set) const override { set.Add(GetDescriptor(), PollEvents()); }
    // Binds with broadcast on; false when that failed.
    bool Listen(int port) override;

    // One datagram as it came from sender.
    void HandleDatagram(const ByteBuffer& datagram, const NetAddress& sender);
    // The OP_LAN_PONG for these matches (at most kMaxPongCameras).
    static ByteBuffer BuildPong(const std::vector<LANSource>& matches);

protected:
    void OnReceive() override;

private:
    void SendPong(const std::vector<LANSource>& matches, const NetAddress& sender);
    // Adds viewer to the camera's queue unless it is there already, keeping
    // at most kMaxQueuedViewers, in one locked step.
    static void QueueViewer(int cameraIndex, const Host& viewer);

    MacConnectionManager* m_owner;
};

}  // namespace vyra
