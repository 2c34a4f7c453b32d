// The datagrams exchanged with the rendezvous servers, both directions, byte
// for byte. Pure functions over byte spans: no sockets, no clock, no settings
// reads (times, texts and settings come in as parameters), so the client and
// the tests use them alike. Safe from any thread.
//
// Source -> server: a 49-byte header (account hash 20, run identifier 20,
// main socket's local address 8, opcode 1), then the opcode's payload.
// Server -> source: a 41-byte header (account hash 20, run identifier 20,
// opcode 1), then the payload. Integers are big-endian, except the protocol
// version word of the ping.
//
// Builders write into out and return the length written, or 0 (nothing
// usable written) when out is smaller than the datagram. Parsers take the
// received bytes and return nullopt when they are shorter than the fields
// the opcode needs; every count is checked against the received length
// before it is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ByteBuffer.h"
#include "core/Host.h"
#include "core/NetAddress.h"
#include "core/ProxyEntry.h"

namespace vyra {

namespace ServerOps {
enum : uint8_t {
    OP_SERVER_PING = 0,
    OP_SERVER_PONG = 1,
    OP_SERVER_KEEP_ALIVE = 2,
    OP_SERVER_NPAT_TEST = 3,
    OP_SERVER_NPAT_TEST2 = 4,
    OP_SERVER_NPAT_RETEST = 5,
    OP_SERVER_CONNECT_REQUEST = 16,
    OP_SERVER_CONNECT_RESPONSE = 17,
    OP_SERVER_CONNECT_ERROR = 18,
    OP_SERVER_PROXY_RESPONSE = 20,
    OP_SERVER_PIERCE_REQUEST = 32,
    OP_SERVER_PIERCE_OK = 33,
    OP_SERVER_ZIPPER_REQUEST = 34,
    OP_SERVER_ZIPPER_GAP_PORT = 35,
    OP_SERVER_PORTER_REQUEST = 48,
    OP_SERVER_PORTER_RESPONSE = 49,
    OP_SERVER_ACCOUNT_SOURCES_RESPONSE = 65,
    OP_SERVER_MOTION_NOTIFICATION = 80,
    OP_SERVER_MOTION_NOTIFICATION_OK = 81,
    OP_SERVER_SOUND_NOTIFICATION = 82,
    OP_SERVER_SOUND_NOTIFICATION_OK = 83,
};
}  // namespace ServerOps

inline constexpr int kServerPort = 13613;
inline constexpr size_t kServerDatagramSize = 1536;
inline constexpr size_t kServerIdLength = 20;  // account hash, run identifier
inline constexpr size_t kServerHeaderSize = 49;
inline constexpr size_t kServerReplyHeaderSize = 41;
inline constexpr size_t kServerKeyLength = 20;  // connection key, session token
inline constexpr uint32_t kServerProtocolVersion = 0x07040301;
// strftime format of the alert time; it starts with the two characters '\'
// and 'n', not a line break.
inline constexpr const char* kAlertTimeFormat = "\\n%Y-%m-%d   %H:%M:%S";

using ServerId = std::array<uint8_t, kServerIdLength>;

// What every datagram to a server starts with.
struct ServerPacketHeader {
    ServerId accountHash{};
    ServerId runId{};
    NetAddress localAddress;  // the main UDP socket's local address
};

// Writes the 49-byte header; returns 49, or 0 when out is smaller.
int BuildServerHeader(std::span<uint8_t> out, const ServerPacketHeader& header, uint8_t opcode);

struct PingFields {
    Host localHost;                 // empty or NPAT type 0: registering
    bool portRangeSet = false;      // "PortRangeSet"
    bool autoConfigRouter = false;  // "AutoConfigRouter"
    uint32_t localPort = 0;         // the main socket's local port
    int cameraType = 0;             // "Type": 1 network camera
    int sortOrderIndex = 0;         // "SortOrderIndex"
    // The public relay listener, when this camera's manager has one.
    bool hasRelayListener = false;
    int relayPairCount = 0;
    uint32_t relayPort = 0;
    std::array<uint8_t, 20> relayKey{};
};
// 62 bytes, or 86 when a relay listener is present and has no pairs.
int BuildPing(std::span<uint8_t> out, const ServerPacketHeader& header, const PingFields& fields);
// The header alone, 49 bytes (also the porter response).
int BuildKeepAlive(std::span<uint8_t> out, const ServerPacketHeader& header);
int BuildPorterResponse(std::span<uint8_t> out, const ServerPacketHeader& header);
// 59 bytes; socketIndex 0 or 1.
int BuildNpatTest(std::span<uint8_t> out, const ServerPacketHeader& header, int socketIndex,
                  uint32_t testPort, uint32_t randomValue);
// 53 bytes.
int BuildNpatTest2(std::span<uint8_t> out, const ServerPacketHeader& header, uint32_t testPort);

// Most relays a connect request carries: what fits the datagram with the key.
inline constexpr size_t kMaxConnectRequestRelays =
    (kServerDatagramSize - 71 - kServerKeyLength) / ProxyEntry::kWireSize;
// 71 bytes, plus 29 per relay and the 20-byte key when there are relays.
// Relays beyond kMaxConnectRequestRelays are left out.
int BuildConnectRequest(std::span<uint8_t> out, const ServerPacketHeader& header,
                        const Host& accountSource, const Host& localHost,
                        std::span<const ProxyEntry> relays);
// The connection key: SHA-1 of the account source's 16-byte host followed by
// the local host's.
ByteBuffer ConnectionKey(const Host& accountSource, const Host& localHost);
// 65 bytes, or 69 when port is not 0.
int BuildPierceOk(std::span<uint8_t> out, const ServerPacketHeader& header, const Host& viewer,
                  uint32_t port);
// 69 bytes; burstIndex is the datagram's index within its burst divided by 2.
int BuildZipperRequest(std::span<uint8_t> out, const ServerPacketHeader& header, const Host& remote,
                       uint32_t burstIndex);

// The alert time text: localTime through kAlertTimeFormat ("" if it fails).
std::string FormatAlertTime(const std::tm& localTime);

struct MotionAlertFields {
    std::string_view description;  // "Description"
    std::tm localTime{};
    std::string_view cameraHashHex;  // 40 hex digits; a bad text sends 20 zero bytes
    std::string_view eventName;      // empty when no watch-alert images were made
};
// Texts stop at an embedded NUL. The Description (both copies) and then the
// event name are cut at UTF-8 boundaries so the datagram fits 1536 bytes.
int BuildMotionNotification(std::span<uint8_t> out, const ServerPacketHeader& header,
                            const MotionAlertFields& fields);
// Header, then the Description and the alert time, NUL-terminated; the
// Description is cut the same way.
int BuildSoundNotification(std::span<uint8_t> out, const ServerPacketHeader& header,
                           std::string_view description, const std::tm& localTime);

// --- Server -> source ---

// Whether sender is the public address of either server's host record.
bool IsFromServer(const NetAddress& sender, const Host& first, const Host& second);
// At least the 41-byte header, and both 20-byte fields equal (constant time).
bool ServerReplyMatches(std::span<const uint8_t> data, const ServerId& accountHash,
                        const ServerId& runId);
// The opcode at offset 40; nullopt for fewer than 41 bytes.
std::optional<uint8_t> ServerReplyOpcode(std::span<const uint8_t> data);

struct PongReply {
    Host host;  // as the server sees this source
    int npatType = 0;
};
struct HostReply {  // keep-alive, zipper gap port
    Host host;
};
struct ConnectResponse {
    Host source;
    std::vector<ProxyEntry> relays;
    ByteBuffer key;  // 20 bytes when there are relays, else empty
};
struct ProxyResponse {
    std::vector<ProxyEntry> relays;
};
struct PierceRequest {
    Host viewer;
    int npatType = 0;
    std::vector<ProxyEntry> relays;
    ByteBuffer token;  // 20 bytes when there are relays, else empty
};
struct PorterRequest {
    uint16_t port = 0;
    Host viewer;
    std::vector<ProxyEntry> relays;
    ByteBuffer token;  // 20 bytes when there are relays, else empty
};
struct AccountSourcesResponse {
    Host self;
    std::vector<Host> sources;  // each with its NPAT type set
};
struct NotificationOk {
    uint8_t status = 0;  // 0 accepted
};
struct EmptyReply {};  // NPAT retest, connect error

std::optional<PongReply> ParsePong(std::span<const uint8_t> data);
std::optional<HostReply> ParseKeepAlive(std::span<const uint8_t> data);
std::optional<HostReply> ParseZipperGapPort(std::span<const uint8_t> data);
std::optional<ConnectResponse> ParseConnectResponse(std::span<const uint8_t> data);
std::optional<ProxyResponse> ParseProxyResponse(std::span<const uint8_t> data);
std::optional<PierceRequest> ParsePierceRequest(std::span<const uint8_t> data);
std::optional<PorterRequest> ParsePorterRequest(std::span<const uint8_t> data);
std::optional<AccountSourcesResponse> ParseAccountSourcesResponse(std::span<const uint8_t> data);
std::optional<NotificationOk> ParseNotificationOk(std::span<const uint8_t> data);

using ServerReplyBody =
    std::variant<EmptyReply, PongReply, HostReply, ConnectResponse, ProxyResponse, PierceRequest,
                 PorterRequest, AccountSourcesResponse, NotificationOk>;
struct ServerReply {
    uint8_t opcode = 0;
    ServerReplyBody body;
};
// The parser the opcode at offset 40 selects; nullopt for an opcode that is
// not understood or a datagram too short for it. Does not check the two
// 20-byte fields (ServerReplyMatches does).
std::optional<ServerReply> ParseServerReply(std::span<const uint8_t> data);

}  // namespace vyra
