/*
 * Plays rendezvous servers over UDP on loopback for tests. Start binds a main and a NAT-test
 * socket per server plus one socket belonging to no server, then starts a worker thread. The
 * worker drains the sockets, decodes each datagram, answers it as the server's behaviour asks and
 * records it in arrival order, waking WaitFor. The Send methods build payloads by hand and pass
 * them to SendReply, which addresses the camera learnt from earlier pings unless the options name
 * one. m_mutex guards the records, behaviours, cameras and reply count; the sockets are used
 * without it, so they are set before the worker starts and closed only after it is joined.
 */
#include "peers/RendezvousPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace vyra::test {

// The layouts, integers big-endian unless told:
//   address  8: IPv4 (network order) 4, port as a 32-bit integer 4
//   host    16: public address 8, private address 8
//   relay   29: address 8, private flag 1, key 20
// Camera -> server: account hash 20, run identifier 20, the main socket's
// local address 8, opcode 1 (offset 48); the payload from 49.
//   ping (62, 86 with the relay part): 49 registration flag, 50 constant 1,
//     51 version word little-endian (01 03 04 07), 55 local port 4, 59 type,
//     60 NPAT type, 61 sort byte, [62 relay port 4, 66 relay key 20]
//   NAT test (59): 49 kind, 50 index, 51 port 4, 55 random 4
//   NAT test 2 (53): 49 port 4
//   pierce ok (65, 69): 49 viewer host, [65 port 4]
//   connect request: 49 source host, 65 255, 66 zero 4, 70 count n,
//     71 relays, then the key 20 when n > 0
//   motion: 49 text, NUL; camera hash 20; event name, NUL; description, NUL
//   sound: 49 text, NUL
// Server -> camera: account hash 20, run identifier 20, opcode 1 (offset
// 40); the payload from 41.
//   pong: host, NPAT type 1          keep-alive, zipper gap port: host
//   pierce request: viewer host, NPAT type 1, count n 1, relays, token 20
//   porter request: port 4, viewer host, count n 1, relays, token 20
//   account sources: host, count 4, count x (host, NPAT type 1)
//   proxy response: count 1, relays
//   connect response: host, count 1, relays, key 20
//   notification ok: status 1

namespace {

// Camera to server: 20 + 20 + 8 + 1 bytes, so this is also the offset of the payload.
constexpr size_t kHeaderSize = 49;
// Server to camera: 20 + 20 + 1 bytes, with no address between the identifiers and the opcode.
constexpr size_t kReplyHeaderSize = 41;
constexpr size_t kAddressSize = 8;
constexpr size_t kRelaySize = 29;
constexpr size_t kIdSize = 20;
// The receive buffer's size; recvmsg cuts a longer datagram to this many bytes.
constexpr size_t kDatagramMax = 2048;

uint32_t Big32(const uint8_t* p) {
    // The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more shifted
    // by 24 would reach the sign bit. 7f 00 00 01 gives 0x7f000001. The caller must have checked
    // that four bytes are there, as for all the Read helpers that take a pointer.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

PeerAddress ReadAddress(const uint8_t* p) {
    // Only the low half of the 32-bit port field is kept: 00 00 1f 90 gives 8080, and so would 00
    // 01 1f 90.
    return PeerAddress{Big32(p), static_cast<uint16_t>(Big32(p + 4) & 0xffff)};
}

PeerHost ReadHost(const uint8_t* p) {
    return PeerHost{ReadAddress(p), ReadAddress(p + kAddressSize)};
}

PeerRelay ReadRelay(const uint8_t* p) {
    PeerRelay relay;
    relay.address = ReadAddress(p);
    relay.isPrivate = p[8] != 0;
    std::memcpy(relay.key.data(), p + 9, kIdSize);
    return relay;
}

PeerId ReadId(const uint8_t* p) {
    PeerId id{};
    std::memcpy(id.data(), p, id.size());
    return id;
}

void PutAddress(std::vector<uint8_t>& out, const PeerAddress& address) {
    PutBig32(out, address.ip);
    PutBig32(out, address.port);
}

void PutHost(std::vector<uint8_t>& out, const PeerHost& host) {
    PutAddress(out, host.publicAddress);
    PutAddress(out, host.privateAddress);
}

void PutId(std::vector<uint8_t>& out, const PeerId& id) {
    out.insert(out.end(), id.begin(), id.end());
}

void PutRelays(std::vector<uint8_t>& out, const std::vector<PeerRelay>& relays) {
    for (const PeerRelay& relay : relays) {
        PutAddress(out, relay.address);
        out.push_back(relay.isPrivate ? 1 : 0);
        PutId(out, relay.key);
    }
}

// A NUL-terminated text starting at offset; advances offset past the NUL.
std::optional<std::string> ReadText(const std::vector<uint8_t>& bytes, size_t& offset) {
    // An offset at or past the end means not even the NUL is there, so it counts as missing text,
    // unlike a lone NUL, which gives an empty string.
    if (offset >= bytes.size())
        return std::nullopt;
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto nul = std::find(begin, bytes.end(), uint8_t{0});
    if (nul == bytes.end())
        return std::nullopt;
    std::string text(begin, nul);
    // Steps over the NUL as well: "ab" starting at 49 leaves offset at 52, where the next field
    // begins. On failure offset stays as it was.
    offset += text.size() + 1;
    return text;
}

// Walks the fields in order, since each one's position depends on the length of the texts before
// it. One missing piece rejects the whole notification, so a test never sees half-filled fields.
std::optional<MotionFields> DecodeMotion(const std::vector<uint8_t>& bytes) {
    MotionFields fields;
    size_t offset = kHeaderSize;
    std::optional<std::string> text = ReadText(bytes, offset);
    // ReadId does no checking of its own, so the 20 hash bytes must be known to be there first.
    if (!text || offset + kIdSize > bytes.size())
        return std::nullopt;
    fields.text = *text;
    fields.cameraHash = ReadId(bytes.data() + offset);
    offset += kIdSize;
    std::optional<std::string> eventName = ReadText(bytes, offset);
    if (!eventName)
        return std::nullopt;
    std::optional<std::string> description = ReadText(bytes, offset);
    if (!description)
        return std::nullopt;
    fields.eventName = *eventName;
    fields.description = *description;
    return fields;
}

std::optional<ConnectRequestFields> DecodeConnectRequest(const std::vector<uint8_t>& bytes) {
    // The fixed part ends after the relay count at offset 70: 49 + 16 + 1 + 4 + 1 = 71 bytes.
    if (bytes.size() < 71)
        return std::nullopt;
    const uint8_t* p = bytes.data();
    ConnectRequestFields fields;
    fields.source = ReadHost(p + 49);
    fields.marker = p[65];
    fields.zero = Big32(p + 66);
    const size_t count = p[70];
    // The count comes from the datagram, so it is checked against the length before any relay is
    // read. Being one byte, it asks for at most 71 + 255 * 29 = 7466 bytes and can't overflow.
    if (bytes.size() < 71 + count * kRelaySize)
        return std::nullopt;
    for (size_t i = 0; i < count; ++i) fields.relays.push_back(ReadRelay(p + 71 + i * kRelaySize));
    // With two relays the key starts at 71 + 58 = 129 and a complete request has 149 bytes. A
    // missing key doesn't reject the request; fields.key is just not filled.
    const size_t keyAt = 71 + count * kRelaySize;
    if (count > 0 && bytes.size() >= keyAt + kIdSize)
        fields.key = ReadId(p + keyAt);
    return fields;
}

// Fills in the part of the record that the opcode calls for. A payload that is too short leaves
// its optional field empty while the header fields stay set, so a test can tell a malformed
// message from an absent one. The minimum lengths are lower bounds: extra bytes at the end are
// accepted and remain visible in d.bytes.
void Decode(ReceivedDatagram& d) {
    const std::vector<uint8_t>& bytes = d.bytes;
    // Without a full header nothing is decoded. The datagram is still recorded with its bytes and
    // sender, but Handle won't answer it and WithOpcode won't match it.
    if (bytes.size() < kHeaderSize)
        return;
    const uint8_t* p = bytes.data();
    d.hasHeader = true;
    d.accountHash = ReadId(p);
    d.runId = ReadId(p + 20);
    d.localAddress = ReadAddress(p + 40);
    d.opcode = p[48];
    switch (d.opcode) {
        case PeerOps::kPing:
            if (bytes.size() >= 62) {
                PingFields ping;
                ping.registration = p[49];
                ping.constant = p[50];
                // Copied byte for byte, not turned into a number, so tests compare the version in
                // wire order.
                std::memcpy(ping.version.data(), p + 51, ping.version.size());
                ping.localPort = Big32(p + 55);
                ping.type = p[59];
                ping.npatType = p[60];
                ping.sortOrder = p[61];
                // The relay part counts only when whole: 62 + 4 + 20 = 86 bytes. A ping of 62 to
                // 85 bytes is taken as one without it.
                if (bytes.size() >= 86) {
                    ping.hasRelayPart = true;
                    ping.relayPort = Big32(p + 62);
                    ping.relayKey = ReadId(p + 66);
                }
                d.ping = ping;
            }
            break;
        case PeerOps::kNpatTest:
            if (bytes.size() >= 59)
                d.natTest = NatTestFields{p[49], p[50], Big32(p + 51), Big32(p + 55)};
            break;
        case PeerOps::kNpatTest2:
            if (bytes.size() >= 53)
                d.natTest2Port = Big32(p + 49);
            break;
        case PeerOps::kPierceOk:
            if (bytes.size() >= 65) {
                PierceOkFields ok;
                ok.viewer = ReadHost(p + 49);
                // The port is optional: 65 bytes carry the viewer alone, 69 the port too.
                if (bytes.size() >= 69)
                    ok.port = Big32(p + 65);
                d.pierceOk = ok;
            }
            break;
        case PeerOps::kConnectRequest:
            d.connectRequest = DecodeConnectRequest(bytes);
            break;
        case PeerOps::kMotionNotification:
            d.motion = DecodeMotion(bytes);
            break;
        case PeerOps::kSoundNotification: {
            size_t offset = kHeaderSize;
            d.soundText = ReadText(bytes, offset);
            break;
        }
        default:
            break;
    }
}

// Port 0 in the address lets the system choose a free port, which BoundPortOf then reads back. The
// caller owns the descriptor; -1 means the socket couldn't be made or bound, and nothing is left
// open.
int OpenBound(const PeerAddress& at) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return -1;
    // Kernel receive times order datagrams across the sockets.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(at.ip);
    address.sin_port = htons(at.port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns 0 on failure, which can't be mistaken for a bound port.
uint16_t BoundPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Reads the same clock as the kernel's SO_TIMESTAMPNS stamps, so a datagram stamped here can be
// ordered against those stamped by the kernel.
int64_t RealtimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Compares strictly, so datagrams with equal times count as equivalent and the stable sort and
// upper_bound keep the order in which they were read.
bool Earlier(const ReceivedDatagram& a, const ReceivedDatagram& b) {
    return a.arrivalNs < b.arrivalNs;
}

}  // namespace

std::string PeerAddress::ToString() const {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
           std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff) + ":" +
           std::to_string(port);
}

PeerAddress LoopbackAddress(uint8_t last, uint16_t port) {
    return PeerAddress{0x7f000000u | last, port};
}

// The returned matcher holds copies of its arguments and may outlive the call. With kAnyServer it
// also accepts datagrams that reached the socket belonging to no server.
DatagramMatch WithOpcode(uint8_t opcode, int server) {
    return [opcode, server](const ReceivedDatagram& d) {
        return d.hasHeader && d.opcode == opcode &&
               (server == RendezvousPeer::kAnyServer || d.server == server);
    };
}

PeerAddress RendezvousPeer::ServerAddress(int server, uint16_t port) {
    return LoopbackAddress(static_cast<uint8_t>(server + 1), port);
}

uint16_t RendezvousPeer::MainPort(int server) const {
    return m_sockets[MainSlot(server)].port;
}

// The text that points a camera at this server. The port is left out when the fixed port is the
// standard one, otherwise it follows a colon. Call it after Start, since the port is known only
// once bound.
std::string RendezvousPeer::Setting(int server) const {
    const std::string hostAndPort = ServerAddress(server, MainPort(server)).ToString();
    if (m_fixedPort == kStandardPort)
        return hostAndPort.substr(0, hostAndPort.rfind(':'));
    return hostAndPort;
}

bool RendezvousPeer::BindServer(int server) {
    // A free main port whose successor (the NAT-test port) is free too.
    const int attempts = m_fixedPort != 0 ? 1 : 64;
    // With a system-chosen port the pair is a matter of luck: given 40000, 40001 must be free too,
    // or another port is tried. A fixed port would give the same result each time, so it gets one
    // attempt.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Socket& main = m_sockets[MainSlot(server)];
        Socket& test = m_sockets[MainSlot(server) + 1];
        main.server = test.server = server;
        main.fd = OpenBound(ServerAddress(server, m_fixedPort));
        if (main.fd == -1)
            return false;
        main.port = BoundPortOf(main.fd);
        // 65535 has no successor, so it is refused before adding one could wrap the port to 0.
        if (main.port != 0 && main.port < 65535) {
            test.fd = OpenBound(ServerAddress(server, static_cast<uint16_t>(main.port + 1)));
            if (test.fd != -1) {
                test.port = static_cast<uint16_t>(main.port + 1);
                return true;
            }
        }
        ::close(main.fd);
        // Forgets the closed descriptor, whose number the system may hand out again; CloseAll
        // would otherwise close somebody else's file.
        main = Socket{};
    }
    return false;
}

RendezvousPeer::RendezvousPeer() = default;

RendezvousPeer::~RendezvousPeer() {
    Stop();
}

// All or nothing: either every socket and the wake descriptor are open and the worker runs, or all
// are closed again and the result is false. On a running peer it returns true and changes nothing,
// even when fixedPort differs.
bool RendezvousPeer::Start(uint16_t fixedPort) {
    if (m_worker.joinable())
        return true;
    m_fixedPort = fixedPort;
    // The results aren't needed here: a server that failed leaves a slot without a descriptor,
    // which the check over all the sockets below finds.
    for (int server = 0; server < kServerCount; ++server) BindServer(server);
    Socket& other = m_sockets[kOtherSlot];
    other.server = kNoServer;
    other.fd = OpenBound(LoopbackAddress(1, 0));
    other.port = other.fd == -1 ? 0 : BoundPortOf(other.fd);
    m_otherPort = other.port;
    // Lets Stop end the worker's poll, which otherwise waits without a time limit.
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const bool bound = m_wake != -1 && std::all_of(m_sockets.begin(), m_sockets.end(),
                                                   [](const Socket& s) { return s.fd != -1; });
    if (!bound) {
        CloseAll();
        return false;
    }
    // Started last, because Run reads the sockets and m_wake without a lock.
    m_worker = std::thread([this] { Run(); });
    return true;
}

// Wakes the worker, joins it and only then closes the descriptors, so the worker never polls a
// closed or reused one. A second call finds no thread and nothing open. Recorded datagrams and
// known cameras stay readable afterwards.
void RendezvousPeer::Stop() {
    if (m_worker.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_worker.join();
    }
    CloseAll();
}

void RendezvousPeer::CloseAll() {
    for (Socket& socket : m_sockets) {
        if (socket.fd != -1)
            ::close(socket.fd);
        socket = Socket{};
    }
    if (m_wake != -1)
        ::close(m_wake);
    m_wake = -1;
    m_otherPort = 0;
}

// The worker's loop: wait, drain, sort, then handle and record the batch under one lock.
void RendezvousPeer::Run() {
    for (;;) {
        std::array<pollfd, kSocketCount + 1> entries{};
        for (size_t i = 0; i < kSocketCount; ++i) entries[i] = pollfd{m_sockets[i].fd, POLLIN, 0};
        entries[kSocketCount] = pollfd{m_wake, POLLIN, 0};
        // An interrupted poll isn't an error. The revents fields are still zero then, so the loop
        // does one harmless drain and polls again.
        if (::poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR)
            return;
        // Checked before reading, so datagrams still waiting when Stop is called are not recorded.
        if ((entries[kSocketCount].revents & POLLIN) != 0)
            return;
        // Every socket is drained, not only those poll named, so a datagram
        // is recorded no later than any that arrived after it.
        std::vector<ReceivedDatagram> batch = ReadAll();
        // ReadAll returns the datagrams socket by socket; sorting merges them into one order of
        // arrival, so automatic replies go out in that order too.
        std::stable_sort(batch.begin(), batch.end(), Earlier);
        // Handling and recording share the lock, so a test that sees a ping through WaitFor also
        // finds its camera known and any automatic reply already sent.
        std::lock_guard lock(m_mutex);
        for (ReceivedDatagram& datagram : batch) {
            Handle(datagram);
            // Keeps m_received sorted by arrival time. The place is usually the end, but a
            // datagram stamped 150 that is read after one stamped 200 still goes in front of it,
            // and one with an equal stamp goes behind.
            const auto at =
                std::upper_bound(m_received.begin(), m_received.end(), datagram, Earlier);
            m_received.insert(at, std::move(datagram));
        }
        m_changed.notify_all();
    }
}

// Drains each socket until it has nothing more. Takes no lock: it uses only the sockets and its
// own batch, so tests can query the peer meanwhile.
std::vector<ReceivedDatagram> RendezvousPeer::ReadAll() {
    std::vector<ReceivedDatagram> batch;
    for (const Socket& socket : m_sockets) {
        for (;;) {
            uint8_t buffer[kDatagramMax];
            // The kernel writes cmsghdr structures into this buffer, so it needs their alignment,
            // which a plain byte array doesn't promise.
            alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(timespec))];
            sockaddr_in from{};
            iovec io{buffer, sizeof buffer};
            // Built anew for each datagram because recvmsg overwrites the name and control lengths
            // with what it used.
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t length = ::recvmsg(socket.fd, &message, MSG_DONTWAIT);
            // Only a negative result ends the drain. An empty datagram has length 0 and is
            // recorded like the others.
            if (length < 0)
                break;
            ReceivedDatagram datagram;
            datagram.server = socket.server;
            datagram.port = socket.port;
            datagram.sender = PeerAddress{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
            datagram.bytes.assign(buffer, buffer + length);
            // Stands in when no kernel stamp came with the datagram; the loop below replaces it
            // when there is one.
            datagram.arrivalNs = RealtimeNs();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp{};
                    // Copied out, since CMSG_DATA need not be aligned for a timespec.
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    datagram.arrivalNs = int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
                }
            }
            Decode(datagram);
            batch.push_back(std::move(datagram));
        }
    }
    return batch;
}

// Reacts as the server that got the datagram; the caller must hold m_mutex. Datagrams to the
// socket of no server, or without a full header, get no reaction.
void RendezvousPeer::Handle(const ReceivedDatagram& d) {
    if (d.server == kNoServer || !d.hasHeader)
        return;
    ServerBehaviour& behaviour = m_behaviour[static_cast<size_t>(d.server)];
    // What the server sees of the camera: where it sends from, and the
    // private address the camera names.
    const PeerHost seen{d.sender, d.localAddress};
    switch (d.opcode) {
        case PeerOps::kPing: {
            // The camera is remembered even when pings go unanswered, so a test can switch off the
            // automatic pong and send its own. Only pings update these two records: the latest
            // camera per server, and the latest per account for when several cameras share a
            // server.
            m_camera[static_cast<size_t>(d.server)] =
                CameraSeen{d.sender, d.accountHash, d.runId, d.localAddress};
            m_cameraByAccount[static_cast<size_t>(d.server)][d.accountHash] =
                *m_camera[static_cast<size_t>(d.server)];
            if (!behaviour.answerPings)
                break;
            std::vector<uint8_t> payload;
            // The public half is where the ping really came from. The private half repeats what
            // the camera named unless the behaviour replaces it.
            PutHost(payload, PeerHost{d.sender, behaviour.pongPrivate.value_or(d.localAddress)});
            payload.push_back(behaviour.pongNpatType);
            AnswerLocked(d, PeerOps::kPong, payload);
            break;
        }
        case PeerOps::kKeepAlive: {
            if (!behaviour.answerKeepAlives)
                break;
            std::vector<uint8_t> payload;
            PutHost(payload, behaviour.keepAliveHost.value_or(seen));
            AnswerLocked(d, PeerOps::kKeepAlive, payload);
            break;
        }
        case PeerOps::kMotionNotification:
        case PeerOps::kSoundNotification: {
            int status = behaviour.notificationStatus;
            // Queued statuses are used up one per notification, motion or sound, before the
            // standing one applies. With kNoReply and 1 queued, the first notification gets
            // silence, the second status 1, and later ones notificationStatus.
            if (!behaviour.notificationStatuses.empty()) {
                status = behaviour.notificationStatuses.front();
                behaviour.notificationStatuses.pop_front();
            }
            if (status == kNoReply)
                break;
            const uint8_t opcode = d.opcode == PeerOps::kMotionNotification
                                       ? PeerOps::kMotionNotificationOk
                                       : PeerOps::kSoundNotificationOk;
            AnswerLocked(d, opcode, {static_cast<uint8_t>(status)});
            break;
        }
        // Other opcodes, such as NAT tests and connect requests, are only recorded; the test sends
        // any answer itself.
        default:
            break;
    }
}

// Sends an automatic reply; the caller holds m_mutex, which also covers the reply counter.
void RendezvousPeer::AnswerLocked(const ReceivedDatagram& d, uint8_t opcode,
                                  const std::vector<uint8_t>& payload) {
    // A reply echoes the identifiers of the datagram it answers.
    std::vector<uint8_t> bytes;
    PutId(bytes, d.accountHash);
    PutId(bytes, d.runId);
    bytes.push_back(opcode);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    // The reply leaves from the port the datagram reached, main or NAT test, so the camera sees it
    // come from the address it wrote to.
    const size_t slot =
        d.port == m_sockets[MainSlot(d.server) + 1].port ? MainSlot(d.server) + 1 : MainSlot(d.server);
    if (SendFrom(slot, d.sender, bytes))
        ++m_automaticReplies;
}

// Sends one datagram from the given slot. It takes no lock itself, as AnswerLocked calls it with
// m_mutex held and SendReply without. An unopened slot or a destination port of 0 gives false.
bool RendezvousPeer::SendFrom(size_t slot, const PeerAddress& to,
                              const std::vector<uint8_t>& bytes) {
    const int fd = m_sockets[slot].fd;
    if (fd == -1 || to.port == 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(to.ip);
    address.sin_port = htons(to.port);
    const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<ssize_t>(bytes.size());
}

// Replaces the whole behaviour, including notification statuses still queued. To change one
// setting, start from GetBehaviour, whose copy holds what is left of the queue. A server index out
// of range throws.
void RendezvousPeer::SetBehaviour(int server, const ServerBehaviour& behaviour) {
    std::lock_guard lock(m_mutex);
    m_behaviour.at(static_cast<size_t>(server)) = behaviour;
}

ServerBehaviour RendezvousPeer::GetBehaviour(int server) const {
    std::lock_guard lock(m_mutex);
    return m_behaviour.at(static_cast<size_t>(server));
}

std::vector<ReceivedDatagram> RendezvousPeer::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

// match runs with m_mutex held, here and in WaitFor, so it must not call back into methods of this
// peer that lock.
std::vector<ReceivedDatagram> RendezvousPeer::Received(const DatagramMatch& match) const {
    std::lock_guard lock(m_mutex);
    std::vector<ReceivedDatagram> found;
    std::copy_if(m_received.begin(), m_received.end(), std::back_inserter(found), match);
    return found;
}

// Counts everything recorded so far, not just what arrives during the call; call Clear first to
// wait for new datagrams. The result may hold more than count, or fewer after a time-out: asking
// for 2 when only 1 came returns that 1, so the caller must check the size.
std::vector<ReceivedDatagram> RendezvousPeer::WaitFor(const DatagramMatch& match, size_t count,
                                                      std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    const auto matching = [&] {
        return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(), match));
    };
    m_changed.wait_for(lock, timeout, [&] { return matching() >= count; });
    std::vector<ReceivedDatagram> found;
    std::copy_if(m_received.begin(), m_received.end(), std::back_inserter(found), match);
    return found;
}

// Drops only the records; known cameras, behaviours and the reply count stay.
void RendezvousPeer::Clear() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

std::optional<CameraSeen> RendezvousPeer::Camera(int server) const {
    std::lock_guard lock(m_mutex);
    return m_camera.at(static_cast<size_t>(server));
}

// Finds the latest camera of one account even after another account has pinged the same server.
std::optional<CameraSeen> RendezvousPeer::Camera(int server, const PeerId& accountHash) const {
    std::lock_guard lock(m_mutex);
    const auto& cameras = m_cameraByAccount.at(static_cast<size_t>(server));
    const auto found = cameras.find(accountHash);
    if (found == cameras.end())
        return std::nullopt;
    return found->second;
}

// Counts automatic replies that were sent in full, not those made through the Send methods. Clear,
// Start and Stop don't reset it.
size_t RendezvousPeer::AutomaticReplyCount() const {
    std::lock_guard lock(m_mutex);
    return m_automaticReplies;
}

// Puts the header before payload and sends it to a camera. options.camera wins; otherwise the one
// last seen for toAccount, or without an account the last one that pinged. The identifiers are the
// camera's own unless the options replace them, which lets a test send a reply meant for somebody
// else. False when no camera is known or the send fails.
bool RendezvousPeer::SendReply(int server, uint8_t opcode, const std::vector<uint8_t>& payload,
                               const SendOptions& options) {
    std::optional<CameraSeen> camera;
    {
        std::lock_guard lock(m_mutex);
        const size_t index = static_cast<size_t>(server);
        if (options.toAccount) {
            // The asked server's record comes first, then the other's: for server 1 the order is
            // 1, 0. An unknown account leaves camera empty and doesn't fall back to the latest
            // pinger.
            for (const size_t i : {index, 1 - index}) {
                const auto found = m_cameraByAccount.at(i).find(*options.toAccount);
                if (!camera && found != m_cameraByAccount.at(i).end())
                    camera = found->second;
            }
        } else {
            // A camera that has pinged only the other server can still be reached from this one.
            camera = m_camera.at(index) ? m_camera.at(index) : m_camera.at(1 - index);
        }
    }
    if (options.camera)
        camera = options.camera;
    if (!camera)
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(kReplyHeaderSize + payload.size());
    PutId(bytes, options.accountHash.value_or(camera->accountHash));
    PutId(bytes, options.runId.value_or(camera->runId));
    bytes.push_back(opcode);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    // The socket of no server gives the reply a source address that belongs to neither server.
    return SendFrom(options.fromOtherSocket ? kOtherSlot : MainSlot(server), camera->address,
                    bytes);
}

// Sends the bytes as they are, with no header added, so a test can deliver truncated or malformed
// datagrams. The camera is chosen as in SendReply without options.
bool RendezvousPeer::SendRaw(int server, const std::vector<uint8_t>& bytes, bool fromOtherSocket) {
    std::optional<CameraSeen> camera;
    {
        std::lock_guard lock(m_mutex);
        const size_t index = static_cast<size_t>(server);
        camera = m_camera.at(index) ? m_camera.at(index) : m_camera.at(1 - index);
    }
    if (!camera)
        return false;
    return SendFrom(fromOtherSocket ? kOtherSlot : MainSlot(server), camera->address, bytes);
}

// Sends a pong whether or not a ping asked for one, with any host the test likes: 41 + 16 + 1 = 58
// bytes.
bool RendezvousPeer::SendPong(int server, const PeerHost& host, uint8_t npatType,
                              const SendOptions& options) {
    std::vector<uint8_t> payload;
    PutHost(payload, host);
    payload.push_back(npatType);
    return SendReply(server, PeerOps::kPong, payload, options);
}

bool RendezvousPeer::SendKeepAlive(int server, const PeerHost& host, const SendOptions& options) {
    std::vector<uint8_t> payload;
    PutHost(payload, host);
    return SendReply(server, PeerOps::kKeepAlive, payload, options);
}

// Has no payload, so the datagram is the 41-byte header alone.
bool RendezvousPeer::SendNpatRetest(int server, const SendOptions& options) {
    return SendReply(server, PeerOps::kNpatRetest, {}, options);
}

bool RendezvousPeer::SendPierceRequest(int server, const PeerHost& viewer, uint8_t npatType,
                                       const std::vector<PeerRelay>& relays, const PeerId& token,
                                       const SendOptions& options) {
    std::vector<uint8_t> payload;
    PutHost(payload, viewer);
    payload.push_back(npatType);
    // The count is one byte, so a list may hold at most 255 relays; the same holds for the other
    // messages with relays.
    payload.push_back(static_cast<uint8_t>(relays.size()));
    PutRelays(payload, relays);
    // The token is on the wire only when relays are: the payload is 18 bytes without any and 18 +
    // 29 + 20 = 67 with one.
    if (!relays.empty())
        PutId(payload, token);
    return SendReply(server, PeerOps::kPierceRequest, payload, options);
}

bool RendezvousPeer::SendPorterRequest(int server, uint32_t port, const PeerHost& viewer,
                                       const std::vector<PeerRelay>& relays, const PeerId& token,
                                       const SendOptions& options) {
    std::vector<uint8_t> payload;
    // Written as a full 32-bit value, so a test can also send a number that is no valid port.
    PutBig32(payload, port);
    PutHost(payload, viewer);
    payload.push_back(static_cast<uint8_t>(relays.size()));
    PutRelays(payload, relays);
    if (!relays.empty())
        PutId(payload, token);
    return SendReply(server, PeerOps::kPorterRequest, payload, options);
}

bool RendezvousPeer::SendZipperGapPort(int server, const PeerHost& viewer,
                                       const SendOptions& options) {
    std::vector<uint8_t> payload;
    PutHost(payload, viewer);
    return SendReply(server, PeerOps::kZipperGapPort, payload, options);
}

bool RendezvousPeer::SendAccountSourcesResponse(
    int server, const PeerHost& self, const std::vector<std::pair<PeerHost, uint8_t>>& sources,
    const SendOptions& options) {
    std::vector<uint8_t> payload;
    PutHost(payload, self);
    // This count takes four bytes, unlike the relay counts. Each source adds 17 bytes, so two make
    // a payload of 16 + 4 + 34 = 54.
    PutBig32(payload, static_cast<uint32_t>(sources.size()));
    for (const auto& [host, npatType] : sources) {
        PutHost(payload, host);
        payload.push_back(npatType);
    }
    return SendReply(server, PeerOps::kAccountSourcesResponse, payload, options);
}

// No key follows the relays here, unlike in the connect response.
bool RendezvousPeer::SendProxyResponse(int server, const std::vector<PeerRelay>& relays,
                                       const SendOptions& options) {
    std::vector<uint8_t> payload;
    payload.push_back(static_cast<uint8_t>(relays.size()));
    PutRelays(payload, relays);
    return SendReply(server, PeerOps::kProxyResponse, payload, options);
}

bool RendezvousPeer::SendConnectResponse(int server, const PeerHost& source,
                                         const std::vector<PeerRelay>& relays, const PeerId& key,
                                         const SendOptions& options) {
    std::vector<uint8_t> payload;
    PutHost(payload, source);
    payload.push_back(static_cast<uint8_t>(relays.size()));
    PutRelays(payload, relays);
    // As with the pierce request's token, the key is left out when there are no relays.
    if (!relays.empty())
        PutId(payload, key);
    return SendReply(server, PeerOps::kConnectResponse, payload, options);
}

bool RendezvousPeer::SendConnectError(int server, const SendOptions& options) {
    return SendReply(server, PeerOps::kConnectError, {}, options);
}

// Sends an acknowledgement on the test's own schedule, typically with notificationStatus set to
// kNoReply so that no automatic one goes out as well. It doesn't use up a queued status.
bool RendezvousPeer::SendNotificationOk(int server, bool motion, uint8_t status,
                                        const SendOptions& options) {
    return SendReply(server,
                     motion ? PeerOps::kMotionNotificationOk : PeerOps::kSoundNotificationOk,
                     {status}, options);
}

}  // namespace vyra::test
