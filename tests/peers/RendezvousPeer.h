// A stand-in for the two rendezvous servers, for integration tests of a
// camera's server client. Server 0 listens on 127.0.0.1, server 1 on
// 127.0.0.2, each on a free UDP port p and on the NAT-test port p + 1 (so
// tests run side by side; Setting gives the "host:port" for the camera's
// server setting); one more socket on 127.0.0.1 (an ephemeral port) is no
// server, for datagrams that must come from elsewhere and for porter
// responses.
//
// It records every datagram it receives with a decoding of its fields,
// answers pings, keep-alives and alerts on its own the way each server is
// told to, and sends the servers' requests when a test asks. It is written
// from the datagram layouts alone, never through the system's own codec, so
// that a misreading on either side shows.
//
// A worker thread receives and answers; every public member may be called
// from the test thread while it runs.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vyra::test {

using PeerId = std::array<uint8_t, 20>;

// Opcodes, as the layouts number them.
namespace PeerOps {
inline constexpr uint8_t kPing = 0;
inline constexpr uint8_t kPong = 1;
inline constexpr uint8_t kKeepAlive = 2;
inline constexpr uint8_t kNpatTest = 3;
inline constexpr uint8_t kNpatTest2 = 4;
inline constexpr uint8_t kNpatRetest = 5;
inline constexpr uint8_t kConnectRequest = 16;
inline constexpr uint8_t kConnectResponse = 17;
inline constexpr uint8_t kConnectError = 18;
inline constexpr uint8_t kProxyResponse = 20;
inline constexpr uint8_t kPierceRequest = 32;
inline constexpr uint8_t kPierceOk = 33;
inline constexpr uint8_t kZipperGapPort = 35;
inline constexpr uint8_t kPorterRequest = 48;
inline constexpr uint8_t kPorterResponse = 49;
inline constexpr uint8_t kAccountSourcesResponse = 65;
inline constexpr uint8_t kMotionNotification = 80;
inline constexpr uint8_t kMotionNotificationOk = 81;
inline constexpr uint8_t kSoundNotification = 82;
inline constexpr uint8_t kSoundNotificationOk = 83;
}  // namespace PeerOps

// An IPv4 endpoint, both fields in host order.
struct PeerAddress {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const PeerAddress&) const = default;
    std::string ToString() const;
};

// 127.0.0.last:port.
PeerAddress LoopbackAddress(uint8_t last, uint16_t port);

struct PeerHost {
    PeerAddress publicAddress;
    PeerAddress privateAddress;
    bool operator==(const PeerHost&) const = default;
};

struct PeerRelay {
    PeerAddress address;
    bool isPrivate = false;
    PeerId key{};
    bool operator==(const PeerRelay&) const = default;
};

// The payload fields of the datagrams a camera sends, by opcode.
struct PingFields {
    uint8_t registration = 0;
    uint8_t constant = 0;
    std::array<uint8_t, 4> version{};
    uint32_t localPort = 0;
    uint8_t type = 0;
    uint8_t npatType = 0;
    uint8_t sortOrder = 0;
    bool hasRelayPart = false;
    uint32_t relayPort = 0;
    PeerId relayKey{};
};

struct NatTestFields {
    uint8_t kind = 0;
    uint8_t index = 0;
    uint32_t port = 0;
    uint32_t random = 0;
};

struct PierceOkFields {
    PeerHost viewer;
    std::optional<uint32_t> port;
};

struct ConnectRequestFields {
    PeerHost source;
    uint8_t marker = 0;  // 255
    uint32_t zero = 0;
    std::vector<PeerRelay> relays;
    std::optional<PeerId> key;
};

struct MotionFields {
    std::string text;  // description and time
    PeerId cameraHash{};
    std::string eventName;
    std::string description;
};

// One datagram as it arrived, with what could be decoded from it. The
// decoded fields are set only when the datagram is long enough for them.
struct ReceivedDatagram {
    // 0 or 1; -1 (RendezvousPeer::kNoServer) for the socket that is no
    // server.
    int server = -1;
    // The local port it arrived on: the server's main or NAT-test port, or
    // the other socket's.
    uint16_t port = 0;
    PeerAddress sender;
    std::vector<uint8_t> bytes;
    // The kernel's receive time (CLOCK_REALTIME), which orders datagrams
    // that arrived on different sockets.
    int64_t arrivalNs = 0;

    // The 49-byte header.
    bool hasHeader = false;
    PeerId accountHash{};
    PeerId runId{};
    PeerAddress localAddress;
    uint8_t opcode = 0;

    std::optional<PingFields> ping;
    std::optional<NatTestFields> natTest;
    std::optional<uint32_t> natTest2Port;
    std::optional<PierceOkFields> pierceOk;
    std::optional<ConnectRequestFields> connectRequest;
    std::optional<MotionFields> motion;
    std::optional<std::string> soundText;

    size_t Size() const { return bytes.size(); }
};

// How one server answers on its own.
struct ServerBehaviour {
    // A ping gets a pong: the public address is where the ping came from.
    bool answerPings = true;
    // The pong's private address; unset: the ping header's local address.
    std::optional<PeerAddress> pongPrivate;
    uint8_t pongNpatType = 2;
    // A keep-alive gets a keep-alive carrying keepAliveHost, or when unset
    // the host a pong would carry.
    bool answerKeepAlives = true;
    std::optional<PeerHost> keepAliveHost;
    // The statuses of the next alert acknowledgements, in order, then
    // notificationStatus for every later one; kNoReply leaves an alert
    // unanswered.
    std::deque<int> notificationStatuses;
    int notificationStatus = 0;
};

// The camera as the last ping to one server showed it.
struct CameraSeen {
    PeerAddress address;  // where the ping came from
    PeerId accountHash{};
    PeerId runId{};
    PeerAddress localAddress;  // the ping header's
};

// Who a datagram seems to come from, for the sends of a test.
struct SendOptions {
    // To this camera (address, account hash and run identifier) instead of
    // the one that pinged last: a node with several cameras.
    std::optional<CameraSeen> camera;
    // Instead of the camera's account hash or run identifier.
    std::optional<PeerId> accountHash;
    std::optional<PeerId> runId;
    // From the socket that is no server.
    bool fromOtherSocket = false;
    // To the camera whose last ping carried this account hash, rather than
    // to the last camera that pinged (other processes' cameras may ping the
    // same ports); nothing is sent when no such camera pinged.
    std::optional<PeerId> toAccount;
};

using DatagramMatch = std::function<bool(const ReceivedDatagram&)>;

class RendezvousPeer {
public:
    static constexpr int kServerCount = 2;
    static constexpr int kNoServer = -1;
    static constexpr int kAnyServer = -2;
    static constexpr int kNoReply = -1;
    static constexpr std::chrono::milliseconds kWaitTimeout{2000};

    // server's address with port.
    static PeerAddress ServerAddress(int server, uint16_t port);

    RendezvousPeer();
    // Stop.
    ~RendezvousPeer();
    RendezvousPeer(const RendezvousPeer&) = delete;
    RendezvousPeer& operator=(const RendezvousPeer&) = delete;

    // Binds the five sockets and starts the worker; false (nothing left
    // open) when any bind fails. With fixedPort the servers listen on it
    // (and on fixedPort + 1) instead of free ports: for a camera that only
    // knows the servers' standard port, given as bare hosts in Setting.
    bool Start(uint16_t fixedPort = 0);
    // Ends the worker and closes the sockets.
    void Stop();
    // The port of the socket that is no server, on 127.0.0.1.
    uint16_t OtherPort() const { return m_otherPort; }
    // Where server listens once started (its NAT-test port is one more),
    // and that as the "host:port" of a server setting.
    uint16_t MainPort(int server) const;
    std::string Setting(int server) const;
    // The standard port of the rendezvous servers.
    static constexpr uint16_t kStandardPort = 13613;

    void SetBehaviour(int server, const ServerBehaviour& behaviour);
    ServerBehaviour GetBehaviour(int server) const;

    // Everything received so far, in arrival order.
    std::vector<ReceivedDatagram> Received() const;
    std::vector<ReceivedDatagram> Received(const DatagramMatch& match) const;
    // Waits until count datagrams match or timeout passes; returns the
    // matching ones either way.
    std::vector<ReceivedDatagram> WaitFor(const DatagramMatch& match, size_t count,
                                          std::chrono::milliseconds timeout = kWaitTimeout) const;
    // Forgets what was received (not the camera).
    void Clear();
    // From the last ping server received; nullopt before the first.
    std::optional<CameraSeen> Camera(int server) const;
    // From the last ping server received with this account hash.
    std::optional<CameraSeen> Camera(int server, const PeerId& accountHash) const;
    // How many answers the worker has sent on its own.
    size_t AutomaticReplyCount() const;

    // Sends from server to the camera (as the last ping to that server, else
    // to the other, showed it), with the camera's account hash and run
    // identifier unless options say otherwise. False when no camera is
    // known or the send failed.
    bool SendPong(int server, const PeerHost& host, uint8_t npatType,
                  const SendOptions& options = {});
    bool SendKeepAlive(int server, const PeerHost& host, const SendOptions& options = {});
    bool SendNpatRetest(int server, const SendOptions& options = {});
    // The token travels only with at least one relay.
    bool SendPierceRequest(int server, const PeerHost& viewer, uint8_t npatType,
                           const std::vector<PeerRelay>& relays, const PeerId& token,
                           const SendOptions& options = {});
    bool SendPorterRequest(int server, uint32_t port, const PeerHost& viewer,
                           const std::vector<PeerRelay>& relays, const PeerId& token,
                           const SendOptions& options = {});
    bool SendZipperGapPort(int server, const PeerHost& viewer, const SendOptions& options = {});
    // Each source with its NPAT type.
    bool SendAccountSourcesResponse(int server, const PeerHost& self,
                                    const std::vector<std::pair<PeerHost, uint8_t>>& sources,
                                    const SendOptions& options = {});
    bool SendProxyResponse(int server, const std::vector<PeerRelay>& relays,
                           const SendOptions& options = {});
    // The key travels only with at least one relay.
    bool SendConnectResponse(int server, const PeerHost& source,
                             const std::vector<PeerRelay>& relays, const PeerId& key,
                             const SendOptions& options = {});
    bool SendConnectError(int server, const SendOptions& options = {});
    bool SendNotificationOk(int server, bool motion, uint8_t status,
                            const SendOptions& options = {});
    // Any opcode and payload behind the 41-byte reply header.
    bool SendReply(int server, uint8_t opcode, const std::vector<uint8_t>& payload,
                   const SendOptions& options = {});
    // bytes as they are, without a header.
    bool SendRaw(int server, const std::vector<uint8_t>& bytes, bool fromOtherSocket = false);

private:
    struct Socket {
        int fd = -1;
        int server = kNoServer;
        uint16_t port = 0;
    };
    // Socket slots: server 0 main, server 0 test, server 1 main, server 1
    // test, the other one.
    static constexpr size_t kSocketCount = 5;
    static constexpr size_t kOtherSlot = 4;
    static size_t MainSlot(int server) { return static_cast<size_t>(server) * 2; }

    // Binds server's main and NAT-test sockets; false when no pair of
    // neighbouring ports could be had.
    bool BindServer(int server);
    void Run();
    // Reads what every socket holds, without waiting.
    std::vector<ReceivedDatagram> ReadAll();
    // Records the camera and answers; m_mutex held.
    void Handle(const ReceivedDatagram& datagram);
    void AnswerLocked(const ReceivedDatagram& datagram, uint8_t opcode,
                      const std::vector<uint8_t>& payload);
    bool SendFrom(size_t slot, const PeerAddress& to, const std::vector<uint8_t>& bytes);
    void CloseAll();

    std::array<Socket, kSocketCount> m_sockets{};
    int m_wake = -1;
    uint16_t m_otherPort = 0;
    uint16_t m_fixedPort = 0;
    std::thread m_worker;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ReceivedDatagram> m_received;
    std::array<ServerBehaviour, kServerCount> m_behaviour;
    std::array<std::optional<CameraSeen>, kServerCount> m_camera;
    std::array<std::map<PeerId, CameraSeen>, kServerCount> m_cameraByAccount;
    size_t m_automaticReplies = 0;
};

// Datagrams with opcode (and a header), at server unless it is kAnyServer.
DatagramMatch WithOpcode(uint8_t opcode, int server = RendezvousPeer::kAnyServer);

}  // namespace vyra::test
