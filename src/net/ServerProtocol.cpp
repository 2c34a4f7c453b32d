/*
 * Lays out and reads the binary datagrams exchanged with the rendezvous servers. Each builder
 * fills a caller's buffer behind a common header and returns the length to send, or 0 when the
 * buffer is too small. In the other direction, ParseServerReply picks a parser by opcode and
 * returns a typed body, or nullopt for a short or unknown datagram. Parsing does not check whose
 * reply it is, so a receiver has to call IsFromServer and ServerReplyMatches itself. No state is
 * kept between calls. Apart from the ping's version word, multi-byte integers written here are
 * big-endian.
 */
#include "net/ServerProtocol.h"

#include <cstring>

#include "core/ConstantTimeEqual.h"
#include "core/HexText.h"
#include "core/Sha1Hasher.h"
#include "core/Utf8Text.h"

namespace vyra {
namespace {

// Offsets in a datagram to a server.
constexpr size_t kOpcodeOffset = 48;
constexpr size_t kPayload = kServerHeaderSize;
// Offset of the opcode in a datagram from a server.
constexpr size_t kReplyOpcodeOffset = 40;
// Replies carry no address in their header, so their payload starts 8 bytes earlier than in
// requests: at 41, right after the opcode at 40.
constexpr size_t kReply = kServerReplyHeaderSize;

constexpr size_t kPingSize = 62;
// The relay part adds a 4-byte port and a 20-byte key: 62 + 4 + 20 = 86.
constexpr size_t kPingWithRelaySize = 86;
constexpr size_t kAlertTimeMax = 64;

void PutBig32(uint8_t* out, uint32_t value) {
    StoreBigEndian32(value, out);
}

uint32_t GetBig32(const uint8_t* in) {
    return LoadBigEndian32(in);
}

// A text as the datagram carries it: up to its first NUL.
std::string_view UpToNul(std::string_view text) {
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Copies text and its NUL terminator to out; returns the bytes written.
size_t PutText(uint8_t* out, std::string_view text) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty())
        std::memcpy(out, text.data(), text.size());
    // The caller must have counted this extra byte in the datagram size; nothing here checks the
    // room left.
    out[text.size()] = 0;
    return text.size() + 1;
}

// The header into out, which the caller has checked holds size bytes; the
// rest of the datagram is zeroed so fields left out read as zero.
bool Begin(std::span<uint8_t> out, size_t size, const ServerPacketHeader& header, uint8_t opcode) {
    if (out.size() < size || size < kServerHeaderSize)
        return false;
    // Clears just the datagram's own bytes; whatever follows in a larger buffer stays untouched.
    std::memset(out.data(), 0, size);
    BuildServerHeader(out, header, opcode);
    return true;
}

// n relays at offset, then (when n > 0) a 20-byte key; false when data is
// too short for them. n <= 0 means none and no key.
bool ReadRelaysAndKey(std::span<const uint8_t> data, size_t offset, int n,
                      std::vector<ProxyEntry>& relays, ByteBuffer& key) {
    // Returns true with relays and key left as they were, so a caller sees an empty list and a
    // default key instead of a failure.
    if (n <= 0)
        return true;
    // The callers take n from a signed byte, so it is at most 127 here and the product cannot
    // overflow.
    const size_t need = offset + static_cast<size_t>(n) * ProxyEntry::kWireSize + kServerKeyLength;
    // Only a lower bound: extra bytes after the key are accepted and ignored.
    if (data.size() < need)
        return false;
    relays.resize(static_cast<size_t>(n));
    for (auto& relay : relays) {
        relay.Read(data.data() + offset, data.size() - offset);
        offset += ProxyEntry::kWireSize;
    }
    // The loop has moved offset past the last relay, which is where the key begins.
    key = ByteBuffer(data.data() + offset, kServerKeyLength);
    return true;
}

// Lifts a parser's own result type into the common reply and keeps the opcode beside it, since
// several opcodes share one body type. A failed parse stays nullopt.
template <typename T>
std::optional<ServerReply> Wrap(uint8_t opcode, std::optional<T> parsed) {
    if (!parsed)
        return std::nullopt;
    return ServerReply{opcode, ServerReplyBody(std::move(*parsed))};
}

}  // namespace

// Layout: account hash at 0, run identifier at 20, local address at 40, opcode at 48. Nothing past
// the opcode is cleared, so messages with a payload go through Begin instead.
int BuildServerHeader(std::span<uint8_t> out, const ServerPacketHeader& header, uint8_t opcode) {
    if (out.size() < kServerHeaderSize)
        return 0;
    std::memcpy(out.data(), header.accountHash.data(), kServerIdLength);
    std::memcpy(out.data() + kServerIdLength, header.runId.data(), kServerIdLength);
    header.localAddress.Write(out.data() + 2 * kServerIdLength);
    out[kOpcodeOffset] = opcode;
    return static_cast<int>(kServerHeaderSize);
}

int BuildPing(std::span<uint8_t> out, const ServerPacketHeader& header, const PingFields& fields) {
    // The relay port and key go out only while a listener exists and no relay pair does; otherwise
    // the shorter form is sent.
    const bool relayPart = fields.hasRelayListener && fields.relayPairCount == 0;
    const size_t size = relayPart ? kPingWithRelaySize : kPingSize;
    if (!Begin(out, size, header, ServerOps::OP_SERVER_PING))
        return 0;
    uint8_t* p = out.data();
    // The conditional applies to the whole "or": the byte is 1 while the local host is empty or
    // has no NPAT type yet, and 0 once both are known.
    p[49] = fields.localHost.IsEmpty() || fields.localHost.GetNpatType() == 0 ? 1 : 0;
    p[50] = 1;
    // The version word alone goes little-endian.
    p[51] = kServerProtocolVersion & 0xff;
    p[52] = (kServerProtocolVersion >> 8) & 0xff;
    p[53] = (kServerProtocolVersion >> 16) & 0xff;
    p[54] = (kServerProtocolVersion >> 24) & 0xff;
    // The port is reported only if a port range is set or the router is configured automatically;
    // 0 tells the server there is none.
    PutBig32(p + 55, fields.portRangeSet || fields.autoConfigRouter ? fields.localPort : 0);
    p[59] = fields.cameraType == 1 ? 1 : 0;
    p[60] = static_cast<uint8_t>(fields.localHost.GetNpatType() & 0xff);
    p[61] = static_cast<uint8_t>(fields.sortOrderIndex & 0xff);
    if (relayPart) {
        PutBig32(p + 62, fields.relayPort);
        std::memcpy(p + 66, fields.relayKey.data(), fields.relayKey.size());
    }
    return static_cast<int>(size);
}

// A message of the header alone. It skips Begin because there is no payload to clear, and a short
// buffer still gives 0.
int BuildKeepAlive(std::span<uint8_t> out, const ServerPacketHeader& header) {
    return BuildServerHeader(out, header, ServerOps::OP_SERVER_KEEP_ALIVE);
}

int BuildPorterResponse(std::span<uint8_t> out, const ServerPacketHeader& header) {
    return BuildServerHeader(out, header, ServerOps::OP_SERVER_PORTER_RESPONSE);
}

// After the header come a constant 1, the socket index, the port at 51 and the random value at 55,
// which ends the datagram at 59.
int BuildNpatTest(std::span<uint8_t> out, const ServerPacketHeader& header, int socketIndex,
                  uint32_t testPort, uint32_t randomValue) {
    constexpr size_t kSize = 59;
    if (!Begin(out, kSize, header, ServerOps::OP_SERVER_NPAT_TEST))
        return 0;
    out[49] = 1;
    out[50] = static_cast<uint8_t>(socketIndex);
    PutBig32(out.data() + 51, testPort);
    PutBig32(out.data() + 55, randomValue);
    return static_cast<int>(kSize);
}

int BuildNpatTest2(std::span<uint8_t> out, const ServerPacketHeader& header, uint32_t testPort) {
    constexpr size_t kSize = 53;
    if (!Begin(out, kSize, header, ServerOps::OP_SERVER_NPAT_TEST2))
        return 0;
    PutBig32(out.data() + 49, testPort);
    return static_cast<int>(kSize);
}

int BuildConnectRequest(std::span<uint8_t> out, const ServerPacketHeader& header,
                        const Host& accountSource, const Host& localHost,
                        std::span<const ProxyEntry> relays) {
    // Relays beyond the maximum are silently dropped, and the count byte below states the number
    // actually written.
    const size_t n =
        relays.size() < kMaxConnectRequestRelays ? relays.size() : kMaxConnectRequestRelays;
    // The fixed 71 bytes are the 49-byte header, a 16-byte host, one byte, a 4-byte integer and
    // the relay count. The key is present only with relays, matching how ReadRelaysAndKey reads
    // replies.
    const size_t size = 71 + n * ProxyEntry::kWireSize + (n > 0 ? kServerKeyLength : 0);
    if (!Begin(out, size, header, ServerOps::OP_SERVER_CONNECT_REQUEST))
        return 0;
    uint8_t* p = out.data();
    accountSource.Write(p + 49);
    p[65] = 255;
    PutBig32(p + 66, 0);
    p[70] = static_cast<uint8_t>(n);
    size_t offset = 71;
    for (size_t i = 0; i < n; ++i) {
        relays[i].Write(p + offset);
        offset += ProxyEntry::kWireSize;
    }
    if (n > 0) {
        // Derived again from the two hosts rather than passed in, so anyone else needing this key
        // must call ConnectionKey with the same hosts in the same order.
        const ByteBuffer key = ConnectionKey(accountSource, localHost);
        std::memcpy(p + offset, key.Data(), kServerKeyLength);
    }
    return static_cast<int>(size);
}

// The key is the SHA-1 digest of both hosts' wire forms, account source first. Equal inputs give
// an equal key, while swapping the hosts gives a different one.
ByteBuffer ConnectionKey(const Host& accountSource, const Host& localHost) {
    uint8_t hosts[2 * Host::kWireSize];
    accountSource.Write(hosts);
    localHost.Write(hosts + Host::kWireSize);
    Sha1Hasher sha;
    sha.Update(hosts, sizeof hosts);
    sha.Final();
    uint8_t key[kServerKeyLength];
    sha.GetHash(key);
    return ByteBuffer(key, kServerKeyLength);
}

// The length tells whether a port follows: 49 + 16 = 65 bytes without one, 69 with it. Port 0
// therefore means "not given" and is never written.
int BuildPierceOk(std::span<uint8_t> out, const ServerPacketHeader& header, const Host& viewer,
                  uint32_t port) {
    const size_t size = port != 0 ? 69 : 65;
    if (!Begin(out, size, header, ServerOps::OP_SERVER_PIERCE_OK))
        return 0;
    viewer.Write(out.data() + 49);
    if (port != 0)
        PutBig32(out.data() + 65, port);
    return static_cast<int>(size);
}

int BuildZipperRequest(std::span<uint8_t> out, const ServerPacketHeader& header, const Host& remote,
                       uint32_t burstIndex) {
    constexpr size_t kSize = 69;
    if (!Begin(out, kSize, header, ServerOps::OP_SERVER_ZIPPER_REQUEST))
        return 0;
    remote.Write(out.data() + 49);
    PutBig32(out.data() + 65, burstIndex);
    return static_cast<int>(kSize);
}

std::string FormatAlertTime(const std::tm& localTime) {
    char text[kAlertTimeMax];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified. Building
    // the string from the returned length turns that case into an empty time.
    const size_t length = std::strftime(text, sizeof text, kAlertTimeFormat, &localTime);
    return std::string(text, length);
}

// Payload order: description, time and NUL, 20-byte hash, event and NUL, description and NUL. The
// first description has no terminator and runs straight into the time text.
int BuildMotionNotification(std::span<uint8_t> out, const ServerPacketHeader& header,
                            const MotionAlertFields& fields) {
    const std::string time = FormatAlertTime(fields.localTime);
    // Fixed part: header, three NULs, the 20-byte hash, the time text; what
    // remains holds the Description twice and the event name.
    const size_t budget = kServerDatagramSize - kServerHeaderSize - 3 - 20 - time.size();
    const std::string_view rawEvent = UpToNul(fields.eventName);
    // Reserves for the event its full length, but at most half the budget. With a budget of 400
    // and an event of 300, the share is 200 and the description may take (400 - 200) / 2 = 100
    // bytes, as it is sent twice.
    const size_t eventShare = rawEvent.size() < budget / 2 ? rawEvent.size() : budget / 2;
    const std::string description =
        Utf8PrefixBytes(UpToNul(fields.description), (budget - eventShare) / 2);
    // The event then gets whatever the description left over. In the same example a 30-byte
    // description leaves 400 - 60 = 340, so all 300 bytes of the event fit although its share was
    // 200.
    const std::string event = Utf8PrefixBytes(rawEvent, budget - 2 * description.size());

    const size_t size =
        kServerHeaderSize + 3 + 20 + time.size() + 2 * description.size() + event.size();
    if (!Begin(out, size, header, ServerOps::OP_SERVER_MOTION_NOTIFICATION))
        return 0;
    uint8_t* p = out.data() + kPayload;
    std::memcpy(p, description.data(), description.size());
    p += description.size();
    p += PutText(p, time);
    const ByteBuffer hash = HashFromHex(fields.cameraHashHex);
    // A hash of any other length is left as the zeros Begin wrote.
    if (hash.Length() == 20)
        std::memcpy(p, hash.Data(), 20);
    // Advances even without a hash, so the event and the second description keep their place.
    p += 20;
    p += PutText(p, event);
    p += PutText(p, description);
    return static_cast<int>(p - out.data());
}

int BuildSoundNotification(std::span<uint8_t> out, const ServerPacketHeader& header,
                           std::string_view description, const std::tm& localTime) {
    const std::string time = FormatAlertTime(localTime);
    // The 1 is the NUL after the time; the description goes out once here, and without a
    // terminator.
    const size_t budget = kServerDatagramSize - kServerHeaderSize - 1 - time.size();
    const std::string cut = Utf8PrefixBytes(UpToNul(description), budget);
    const size_t size = kServerHeaderSize + cut.size() + time.size() + 1;
    if (!Begin(out, size, header, ServerOps::OP_SERVER_SOUND_NOTIFICATION))
        return 0;
    uint8_t* p = out.data() + kPayload;
    std::memcpy(p, cut.data(), cut.size());
    p += cut.size();
    p += PutText(p, time);
    return static_cast<int>(p - out.data());
}

// Compares the servers' public addresses only. It says nothing about which of the two sent the
// datagram.
bool IsFromServer(const NetAddress& sender, const Host& first, const Host& second) {
    return sender.Equals(first.GetPublicAddress()) || sender.Equals(second.GetPublicAddress());
}

bool ServerReplyMatches(std::span<const uint8_t> data, const ServerId& accountHash,
                        const ServerId& runId) {
    if (data.size() < kServerReplyHeaderSize)
        return false;
    // Both compared in full, so the time tells nothing about either.
    const bool hashEqual = ConstantTimeEqual(data.data(), accountHash.data(), kServerIdLength);
    const bool runEqual =
        ConstantTimeEqual(data.data() + kServerIdLength, runId.data(), kServerIdLength);
    // A plain & on two finished results, so the outcome of the first does not decide whether the
    // second is looked at.
    return hashEqual & runEqual;
}

std::optional<uint8_t> ServerReplyOpcode(std::span<const uint8_t> data) {
    if (data.size() < kServerReplyHeaderSize)
        return std::nullopt;
    return data[kReplyOpcodeOffset];
}

std::optional<PongReply> ParsePong(std::span<const uint8_t> data) {
    // The host fills 41 to 56 and the type is byte 57, so at least 58 bytes are needed.
    if (data.size() < kReply + Host::kWireSize + 1)
        return std::nullopt;
    PongReply reply;
    reply.host.Read(data.data() + kReply, Host::kWireSize);
    reply.npatType = data[kReply + Host::kWireSize];
    return reply;
}

std::optional<HostReply> ParseKeepAlive(std::span<const uint8_t> data) {
    if (data.size() < kReply + Host::kWireSize)
        return std::nullopt;
    HostReply reply;
    reply.host.Read(data.data() + kReply, Host::kWireSize);
    return reply;
}

// Same layout as a keep-alive reply, and the same result type; only the opcode kept by
// ParseServerReply tells them apart.
std::optional<HostReply> ParseZipperGapPort(std::span<const uint8_t> data) {
    return ParseKeepAlive(data);
}

std::optional<ConnectResponse> ParseConnectResponse(std::span<const uint8_t> data) {
    constexpr size_t kCount = kReply + Host::kWireSize;  // 57
    if (data.size() < kCount + 1)
        return std::nullopt;
    ConnectResponse reply;
    reply.source.Read(data.data() + kReply, Host::kWireSize);
    // The count is a signed byte: 200 reads as -56 and is treated as no relays, which caps a list
    // at 127.
    const int n = static_cast<int8_t>(data[kCount]);
    if (!ReadRelaysAndKey(data, kCount + 1, n, reply.relays, reply.key))
        return std::nullopt;
    return reply;
}

std::optional<ProxyResponse> ParseProxyResponse(std::span<const uint8_t> data) {
    if (data.size() < kReply + 1)
        return std::nullopt;
    const int n = static_cast<int8_t>(data[kReply]);
    ProxyResponse reply;
    // An empty list is a valid answer, distinct from the nullopt that marks a datagram too short
    // for its count.
    if (n <= 0)
        return reply;
    const size_t offset = kReply + 1;
    // Unlike the other relay lists, this one has no key after it, so ReadRelaysAndKey is not used.
    if (data.size() < offset + static_cast<size_t>(n) * ProxyEntry::kWireSize)
        return std::nullopt;
    reply.relays.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < reply.relays.size(); ++i)
        reply.relays[i].Read(data.data() + offset + i * ProxyEntry::kWireSize,
                             ProxyEntry::kWireSize);
    return reply;
}

std::optional<PierceRequest> ParsePierceRequest(std::span<const uint8_t> data) {
    constexpr size_t kNpat = kReply + Host::kWireSize;  // 57
    if (data.size() < kNpat + 2)
        return std::nullopt;
    PierceRequest reply;
    reply.viewer.Read(data.data() + kReply, Host::kWireSize);
    reply.npatType = data[kNpat];
    const int n = static_cast<int8_t>(data[kNpat + 1]);
    // The 20 bytes after the relays become the request's token. With no relays the token stays at
    // its default.
    if (!ReadRelaysAndKey(data, kNpat + 2, n, reply.relays, reply.token))
        return std::nullopt;
    return reply;
}

std::optional<PorterRequest> ParsePorterRequest(std::span<const uint8_t> data) {
    constexpr size_t kHost = kReply + 4;                // 45
    constexpr size_t kCount = kHost + Host::kWireSize;  // 61
    if (data.size() < kCount + 1)
        return std::nullopt;
    PorterRequest reply;
    // The port travels in 4 bytes and only the low 16 bits are kept, so 70000 would become 4464.
    reply.port = static_cast<uint16_t>(GetBig32(data.data() + kReply) & 0xffff);
    reply.viewer.Read(data.data() + kHost, Host::kWireSize);
    const int n = static_cast<int8_t>(data[kCount]);
    if (!ReadRelaysAndKey(data, kCount + 1, n, reply.relays, reply.token))
        return std::nullopt;
    return reply;
}

std::optional<AccountSourcesResponse> ParseAccountSourcesResponse(std::span<const uint8_t> data) {
    constexpr size_t kCount = kReply + Host::kWireSize;  // 57
    constexpr size_t kEntries = kCount + 4;              // 61
    constexpr size_t kEntrySize = Host::kWireSize + 1;
    // Besides rejecting short data, this keeps the subtraction of kEntries further down from
    // wrapping around.
    if (data.size() < kEntries)
        return std::nullopt;
    AccountSourcesResponse reply;
    reply.self.Read(data.data() + kReply, Host::kWireSize);
    const int32_t m = static_cast<int32_t>(GetBig32(data.data() + kCount));
    // A zero or negative count still yields a reply, with self filled in and no sources. Past this
    // point m is positive, so its cast to size_t keeps the value. Dividing the remaining bytes
    // avoids overflow from a huge count: 200 bytes leave 139, room for 8 entries of 17.
    if (m <= 0)
        return reply;
    // Checked against what arrived before anything is allocated.
    if (static_cast<size_t>(m) > (data.size() - kEntries) / kEntrySize)
        return std::nullopt;
    reply.sources.resize(static_cast<size_t>(m));
    for (size_t i = 0; i < reply.sources.size(); ++i) {
        const uint8_t* entry = data.data() + kEntries + i * kEntrySize;
        reply.sources[i].Read(entry, Host::kWireSize);
        // Each entry's last byte is its NPAT type, set separately because it lies outside the
        // host's 16 wire bytes.
        reply.sources[i].SetNpatType(entry[Host::kWireSize]);
    }
    return reply;
}

std::optional<NotificationOk> ParseNotificationOk(std::span<const uint8_t> data) {
    if (data.size() < kReply + 1)
        return std::nullopt;
    return NotificationOk{data[kReply]};
}

// The single parsers do not look at the opcode, so this switch is what ties a layout to its
// message. A new reply needs a case here as well as a parser.
std::optional<ServerReply> ParseServerReply(std::span<const uint8_t> data) {
    const std::optional<uint8_t> opcode = ServerReplyOpcode(data);
    if (!opcode)
        return std::nullopt;
    switch (*opcode) {
        case ServerOps::OP_SERVER_PONG:
            return Wrap(*opcode, ParsePong(data));
        case ServerOps::OP_SERVER_KEEP_ALIVE:
            return Wrap(*opcode, ParseKeepAlive(data));
        // These two carry their meaning in the opcode alone; any payload bytes are ignored.
        case ServerOps::OP_SERVER_NPAT_RETEST:
        case ServerOps::OP_SERVER_CONNECT_ERROR:
            return ServerReply{*opcode, EmptyReply{}};
        case ServerOps::OP_SERVER_CONNECT_RESPONSE:
            return Wrap(*opcode, ParseConnectResponse(data));
        case ServerOps::OP_SERVER_PROXY_RESPONSE:
            return Wrap(*opcode, ParseProxyResponse(data));
        case ServerOps::OP_SERVER_PIERCE_REQUEST:
            return Wrap(*opcode, ParsePierceRequest(data));
        case ServerOps::OP_SERVER_ZIPPER_GAP_PORT:
            return Wrap(*opcode, ParseZipperGapPort(data));
        case ServerOps::OP_SERVER_PORTER_REQUEST:
            return Wrap(*opcode, ParsePorterRequest(data));
        case ServerOps::OP_SERVER_ACCOUNT_SOURCES_RESPONSE:
            return Wrap(*opcode, ParseAccountSourcesResponse(data));
        case ServerOps::OP_SERVER_MOTION_NOTIFICATION_OK:
        case ServerOps::OP_SERVER_SOUND_NOTIFICATION_OK:
            return Wrap(*opcode, ParseNotificationOk(data));
        default:
            // An unknown opcode looks the same to the caller as a malformed datagram.
            return std::nullopt;
    }
}

}  // namespace vyra
