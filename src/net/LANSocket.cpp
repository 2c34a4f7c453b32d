/*
 * Answers discovery pings from viewers on the local network. OnReceive drains the socket and
 * passes each datagram to HandleDatagram, which checks it, looks up the cameras whose account hash
 * matches, queues the viewer with each of them and sends one pong for them all. A datagram that
 * fails a check gets no reply. The camera records and viewer queues live in CameraStatusTable
 * rather than in the socket, so a queue is rebuilt under the bridge's mutex.
 */
#include "net/LANSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/CameraStatusBridge.h"
#include "core/Host.h"
#include "core/Log.h"
#include "media/CameraStatusTable.h"

namespace vyra {

namespace {

// Exactly eight characters with no terminating zero, so it must be compared and copied by length,
// not as a C string.
constexpr char kMagic[LANSocket::kMagicLength] = {'V', 'Y', 'R', 'A', '_', 'P', 'R', 'O'};

uint32_t Big32(const uint8_t* in) {
    // The casts come before the shifts because a byte would otherwise be promoted to signed int,
    // and 0x80 or more shifted by 24 does not fit one. Bytes 00 00 1F 90 give 8080.
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

void PutBig32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

LANSocket::LANSocket(MacConnectionManager* owner, Clock& clock) : USocket(clock), m_owner(owner) {}

bool LANSocket::Listen(int port) {
    if (Bind(port, true) != 0)
        return false;
    LogMessageFormat(4, "LANSocket listening on port %d", port);
    return true;
}

void LANSocket::OnReceive() {
    uint8_t data[kReceiveBufferSize];
    while (USocket::IsValid()) {
        sockaddr_in from{};
        uint32_t destination = 0;
        const ssize_t length = ReceiveDatagram(data, sizeof data, from, destination);
        // Only a negative length ends the drain. An empty datagram has length 0 and goes on to
        // HandleDatagram, which drops it as shorter than the magic.
        if (length < 0)
            return;
        if (destination != 0)
            SetLocalIPv4(destination);
        HandleDatagram(ByteBuffer(data, static_cast<unsigned>(length)), NetAddress(from));
    }
}

void LANSocket::HandleDatagram(const ByteBuffer& datagram, const NetAddress& sender) {
    const uint32_t length = datagram.Length();
    if (length < kMagicLength || std::memcmp(datagram.Data(), kMagic, kMagicLength) != 0)
        return;
    // The magic alone carries no op: an unknown op, read no further.
    const int op = length > kMagicLength ? datagram.Data()[kMagicLength] : -1;
    if (op == kOpPong)
        return;
    if (op != kOpPing) {
        LogMessage("LANSocket received UNKNOWN op code", 4);
        return;
    }
    LogMessage("LANSocket received PING", 4);
    // The fixed offsets below end at 29 + 4 = 33, so this check keeps both reads inside the
    // datagram. A longer ping is accepted and its extra bytes are ignored.
    if (length < static_cast<uint32_t>(kPingLength))
        return;
    const uint8_t* ping = datagram.Data();
    const uint32_t port = Big32(ping + 29);
    if (port < 1 || port > 65535)
        return;
    const ByteBuffer accountHash(ping + 9, kHashLength);
    const std::vector<LANSource> matches = CameraStatusTable::FindLANSources(accountHash);
    if (matches.empty())
        return;
    // The address joins the datagram's source IP with the port named in the ping, which may differ
    // from the port the ping was sent from. The pong still goes to the sending port.
    const NetAddress viewerAddress(sender.GetIPv4(), static_cast<int>(port));
    for (const LANSource& match : matches)
        QueueViewer(match.GetCameraIndex(), Host(Host::kNpatUnknown, viewerAddress));
    SendPong(matches, sender);
}

ByteBuffer LANSocket::BuildPong(const std::vector<LANSource>& matches) {
    // The cap keeps the count within its single byte and the pong at 30 + 8 * 16 = 158 bytes at
    // most. Two matches make 46 bytes.
    const size_t count = std::min<size_t>(matches.size(), kMaxPongCameras);
    ByteBuffer pong(static_cast<unsigned>(kPongHeaderLength + kPongEntryLength * count));
    uint8_t* out = pong.Data();
    std::memcpy(out, kMagic, kMagicLength);
    out[kMagicLength] = kOpPong;
    if (count > 0) {
        const ByteBuffer& hash = matches.front().GetAccountHash();
        std::memcpy(out + 9, hash.Data(), std::min<uint32_t>(hash.Length(), kHashLength));
    }
    out[29] = static_cast<uint8_t>(count);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* entry = out + kPongHeaderLength + kPongEntryLength * i;
        PutBig32(entry, matches[i].GetHost().GetPublicAddress().GetPort());
        PutBig32(entry + 4, matches[i].GetSortOrder());
    }
    return pong;
}

void LANSocket::SendPong(const std::vector<LANSource>& matches, const NetAddress& sender) {
    const ByteBuffer pong = BuildPong(matches);
    SendNow(pong.Data(), static_cast<int>(pong.Length()), Host(0, sender));
}

void LANSocket::QueueViewer(int cameraIndex, const Host& viewer) {
    // The lock spans the take and the pushes, so no other holder of it finds the queue emptied or
    // half refilled.
    std::lock_guard<std::recursive_mutex> lock(CameraStatusBridge::Mutex());
    std::vector<Host> queue = CameraStatusTable::TakeLanViewers(cameraIndex);
    const bool known = std::any_of(queue.begin(), queue.end(), [&](const Host& queued) {
        return queued.GetPublicAddress().Equals(viewer.GetPublicAddress());
    });
    if (!known)
        queue.push_back(viewer);
    // The queue runs from oldest to newest, so skipping at the front drops the oldest. With 17
    // entries skip is 1 and the last 16 are put back.
    const size_t skip = queue.size() > kMaxQueuedViewers ? queue.size() - kMaxQueuedViewers : 0;
    for (size_t i = skip; i < queue.size(); ++i)
        CameraStatusTable::PushLanViewer(cameraIndex, queue[i]);
}

}  // namespace vyra
