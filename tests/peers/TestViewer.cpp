#include "peers/TestViewer.h"

#include "peers/LoopbackUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cryptopp/aes.h>
#include <cryptopp/des.h>
#include <cryptopp/integer.h>
#include <cryptopp/modes.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "core/Sha1Hasher.h"

namespace vyra::test {

namespace {

constexpr uint32_t kLoopback = 0x7f000001;
constexpr size_t kHashSize = 20;
constexpr size_t kReceiveBufferSize = 2048;

bool CopyHash(std::span<const uint8_t> in, TestViewer::Hash& out) {
    if (in.size() != kHashSize)
        return false;
    std::copy(in.begin(), in.end(), out.begin());
    return true;
}

bool HashAt(std::span<const uint8_t> body, size_t offset, const TestViewer::Hash& expected) {
    return body.size() >= offset + kHashSize &&
           std::equal(expected.begin(), expected.end(), body.begin() + offset);
}

int64_t ElapsedMs(Clock::MonoTime now, Clock::MonoTime then) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

uint32_t ChunkCount(uint64_t length) {
    return static_cast<uint32_t>((length + TestViewer::kChunkSize - 1) / TestViewer::kChunkSize);
}

// Bytes chunk index of a message of length carries.
uint32_t ChunkLength(uint64_t length, uint32_t index) {
    const uint64_t start = uint64_t{index} * TestViewer::kChunkSize;
    return static_cast<uint32_t>(std::min<uint64_t>(TestViewer::kChunkSize, length - start));
}

// RFC 2409 section 6.2, the second Oakley group: 2^1024 - 2^960 - 1 +
// 2^64 * (floor(2^894 pi) + 129093).
constexpr const char* kOakleyPrimeHex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF";
constexpr unsigned kGenerator = 3;

int HexDigit(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Key and block lengths of a cipher type; {0, 0} for a type nobody knows.
std::pair<size_t, size_t> CipherLengths(int type) {
    switch (type) {
        case 0:
            return {8, 8};
        case 1:
            return {16, 16};
        case 2:
            return {32, 16};
        default:
            return {0, 0};
    }
}

}  // namespace

struct TestViewer::SessionKeys {
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::Integer p;
    CryptoPP::Integer q;
    CryptoPP::Integer x;
    Bytes publicValue;
    // The type asked for by the last key exchange whose reply is still out.
    std::optional<uint8_t> pendingType;
    int type = -1;
    size_t block = 0;
    std::unique_ptr<CryptoPP::StreamTransformation> encryptor;
    std::unique_ptr<CryptoPP::StreamTransformation> decryptor;
};

std::span<const uint8_t> TestViewer::Datagram::Payload() const {
    if (bytes.size() <= kHeaderSize)
        return {};
    return std::span<const uint8_t>(bytes).subspan(kHeaderSize);
}

TestViewer::TestViewer(std::span<const uint8_t> accountHash, std::span<const uint8_t> alternateHash,
                       const NetAddress& source, Clock& clock,
                       std::optional<NetAddress> privateAddress)
    : m_source(source), m_clock(clock) {
    CopyHash(accountHash, m_accountHash);
    CopyHash(alternateHash, m_alternateHash);
    m_synPayload.assign(m_alternateHash.begin(), m_alternateHash.end());
    m_fd = OpenLoopbackUdpSocket(m_port);
    m_secondFd = OpenLoopbackUdpSocket(m_secondPort);
    m_privateAddress = privateAddress ? *privateAddress : Address();
}

TestViewer::~TestViewer() {
    if (m_fd != -1)
        ::close(m_fd);
    if (m_secondFd != -1)
        ::close(m_secondFd);
}

NetAddress TestViewer::Address() const {
    return NetAddress(kLoopback, m_port);
}

// --- Layout helpers ---

TestViewer::Hash TestViewer::MessageHash(std::span<const uint8_t> message, int32_t sequence) {
    const uint32_t value = static_cast<uint32_t>(sequence);
    const uint8_t little[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16),
                               static_cast<uint8_t>(value >> 24)};
    Sha1Hasher hasher;
    hasher.Update(little, sizeof little);
    hasher.Update(message.data(), static_cast<unsigned>(message.size()));
    hasher.Final();
    Hash hash{};
    hasher.GetHash(hash.data());
    return hash;
}

void TestViewer::PutBig32(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

uint32_t TestViewer::Big32(const uint8_t* in) {
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

std::array<uint8_t, 8> TestViewer::AddressRecord(const NetAddress& address) {
    const uint32_t ip = address.GetIPv4();
    const uint16_t port = address.GetPort();
    return {static_cast<uint8_t>(ip >> 24),
            static_cast<uint8_t>(ip >> 16),
            static_cast<uint8_t>(ip >> 8),
            static_cast<uint8_t>(ip),
            0,
            0,
            static_cast<uint8_t>(port >> 8),
            static_cast<uint8_t>(port)};
}

TestViewer::Bytes TestViewer::MessageRequestPayload(uint32_t length, const Hash& hash,
                                                    int32_t sequence) {
    Bytes out;
    PutBig32(out, length);
    out.insert(out.end(), hash.begin(), hash.end());
    PutBig32(out, static_cast<uint32_t>(sequence));
    return out;
}

TestViewer::Bytes TestViewer::GapReportPayload(const Hash& hash, const std::vector<Range>& ranges,
                                               std::optional<uint32_t> count) {
    Bytes out(hash.begin(), hash.end());
    PutBig32(out, count ? *count : static_cast<uint32_t>(ranges.size()));
    for (const Range& range : ranges) {
        PutBig32(out, range.first);
        PutBig32(out, range.second);
    }
    return out;
}

TestViewer::Bytes TestViewer::ChunkPayload(const Hash& hash, uint32_t index,
                                           std::span<const uint8_t> bytes) {
    Bytes out(hash.begin(), hash.end());
    PutBig32(out, index);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

TestViewer::Bytes TestViewer::DonePayload(const Hash& hash) {
    return Bytes(hash.begin(), hash.end());
}

std::vector<TestViewer::Range> TestViewer::ReadRanges(const Datagram& gapReport) {
    return ReadRanges(gapReport.Payload());
}

std::vector<TestViewer::Range> TestViewer::ReadRanges(std::span<const uint8_t> body) {
    std::vector<Range> ranges;
    if (body.size() < kHashSize + 4)
        return ranges;
    const int32_t count = static_cast<int32_t>(Big32(body.data() + kHashSize));
    const size_t room = (body.size() - kHashSize - 4) / 8;
    const size_t n = count <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(count), room);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* at = body.data() + kHashSize + 4 + i * 8;
        ranges.emplace_back(Big32(at), Big32(at + 4));
    }
    return ranges;
}

// --- Sending ---

TestViewer::Bytes TestViewer::Header(uint8_t op) const {
    Bytes out(m_accountHash.begin(), m_accountHash.end());
    const std::array<uint8_t, 8> record = AddressRecord(m_privateAddress);
    out.insert(out.end(), record.begin(), record.end());
    out.push_back(op);
    return out;
}

int TestViewer::SocketFor(bool second) const {
    return second || m_useSecond ? m_secondFd : m_fd;
}

void TestViewer::SendBytes(std::span<const uint8_t> bytes, bool fromSecondPort) {
    sockaddr_in to = m_source.GetIPv4SockAddr();
    ::sendto(SocketFor(fromSecondPort), bytes.data(), bytes.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    m_lastSend = m_clock.Monotonic();
}

void TestViewer::SendRaw(uint8_t op, std::span<const uint8_t> payload, bool fromSecondPort) {
    Bytes datagram = Header(op);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    SendBytes(datagram, fromSecondPort);
}

void TestViewer::SendOp(uint8_t op, std::span<const uint8_t> payload) {
    SendRaw(op, payload, false);
}

void TestViewer::SendDatagram(std::span<const uint8_t> payload) {
    SendOp(kRawData, payload);
}

// --- Handshake ---

void TestViewer::Connect(int tries) {
    m_state = State::kSynSent;
    m_tries = tries;
    m_retryMark = m_clock.Monotonic();
}

void TestViewer::Close() {
    if (m_state == State::kConnected)
        SendOp(kFin);
    m_state = State::kClosed;
}

bool TestViewer::Due(const std::optional<Clock::MonoTime>& mark, int64_t ms) const {
    return !mark || ElapsedMs(m_clock.Monotonic(), *mark) >= ms;
}

void TestViewer::Tick() {
    const Clock::MonoTime now = m_clock.Monotonic();
    if (m_state == State::kSynSent) {
        if (m_tries < 1) {
            m_state = State::kFailed;
            return;
        }
        if (Due(m_retryMark, kRetryMs)) {
            SendOp(kSyn, m_synPayload);
            --m_tries;
            m_retryMark = now;
        }
        return;
    }
    if (m_state != State::kConnected)
        return;

    if (m_current && m_current->waitingForGapReport) {
        if (m_requestTries < 1) {
            m_requestTimedOut = true;
            Close();
            return;
        }
        if (Due(m_requestMark, kRetryMs)) {
            --m_requestTries;
            SendMessageRequest();
        }
    }
    if (m_autoReceive && m_receiving) {
        std::optional<Clock::MonoTime> reference = m_lastGapReport;
        if (m_lastChunk && (!reference || *m_lastChunk > *reference))
            reference = m_lastChunk;
        if (!reference || ElapsedMs(now, *reference) > kRetryMs)
            SendGapReport();
    }
    if (m_keepAlive && Due(m_lastSend, kKeepAliveMs))
        SendOp(kKeepAlive);
}

// --- Receiving ---

int TestViewer::Poll(int timeoutMs) {
    pollfd entries[2] = {{m_fd, POLLIN, 0}, {m_secondFd, POLLIN, 0}};
    if (::poll(entries, 2, timeoutMs) <= 0)
        return 0;
    const size_t before = m_received.size();
    ReadAll(m_fd);
    ReadAll(m_secondFd);
    return static_cast<int>(m_received.size() - before);
}

void TestViewer::ReadAll(int fd) {
    const uint16_t localPort = fd == m_fd ? m_port : m_secondPort;
    for (;;) {
        uint8_t buffer[kReceiveBufferSize];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return;
        Datagram datagram;
        datagram.bytes.assign(buffer, buffer + n);
        datagram.op = static_cast<size_t>(n) >= kHeaderSize ? buffer[kHeaderSize - 1] : 0;
        datagram.when = m_clock.Monotonic();
        datagram.fromPort = ntohs(from.sin_port);
        datagram.localPort = localPort;
        m_received.push_back(datagram);
        OnDatagram(m_received.back());
    }
}

void TestViewer::OnDatagram(const Datagram& datagram) {
    if (datagram.bytes.size() < kHeaderSize ||
        !std::equal(m_accountHash.begin(), m_accountHash.end(), datagram.bytes.begin()))
        return;
    const std::span<const uint8_t> body = datagram.Payload();
    switch (datagram.op) {
        case kSynAck:
            if (m_state == State::kSynSent) {
                SendOp(kAck);
                m_state = State::kConnected;
            }
            return;
        case kFin:
            if (m_state == State::kConnected) {
                m_gotFin = true;
                m_state = State::kClosed;
            }
            return;
        default:
            break;
    }
    if (m_state != State::kConnected)
        return;
    switch (datagram.op) {
        case kRawData:
            m_datagrams.emplace_back(body.begin(), body.end());
            break;
        case kGapReport:
            OnGapReport(body);
            break;
        case kSendMsgRequest:
            if (m_autoReceive)
                OnMessageRequest(body);
            break;
        case kChunkData:
            if (m_autoReceive)
                OnChunk(body);
            break;
        case kDone:
            if (m_autoReceive)
                OnDone(body);
            break;
        default:
            break;
    }
}

// --- Sending side of the message layer ---

void TestViewer::SendMessage(Bytes message) {
    m_outgoing.push_back(std::move(message));
    if (!m_current)
        StartNextMessage();
}

void TestViewer::StartNextMessage() {
    if (m_outgoing.empty())
        return;
    Outgoing next;
    next.message = std::move(m_outgoing.front());
    m_outgoing.pop_front();
    // 1, 2, ... 2^31 - 1, -2^31, then 1 again.
    m_sendSequence =
        m_sendSequence < -1 ? 1 : static_cast<int32_t>(static_cast<uint32_t>(m_sendSequence) + 1);
    next.sequence = m_sendSequence;
    next.hash = MessageHash(next.message, next.sequence);
    m_sendHash = next.hash;
    next.sent.assign(ChunkCount(next.message.size()), 0);
    m_current = std::move(next);
    m_resent = 0;
    m_requestTries = kTries;
    SendMessageRequest();
}

void TestViewer::SendMessageRequest() {
    SendOp(kSendMsgRequest, MessageRequestPayload(static_cast<uint32_t>(m_current->message.size()),
                                                  m_current->hash, m_current->sequence));
    m_requestMark = m_clock.Monotonic();
    ++m_stats.requestsSent;
}

void TestViewer::SendChunk(uint32_t index) {
    Outgoing& current = *m_current;
    const uint32_t start = index * kChunkSize;
    const uint32_t length = ChunkLength(current.message.size(), index);
    if (current.sent[index] != 0) {
        ++m_resent;
        ++m_stats.chunksResent;
    }
    current.sent[index] = 1;
    SendOp(kChunkData,
           ChunkPayload(current.hash, index,
                        std::span<const uint8_t>(current.message).subspan(start, length)));
    ++m_stats.chunksSent;
}

void TestViewer::OnGapReport(std::span<const uint8_t> body) {
    if (!m_sendHash || !HashAt(body, 0, *m_sendHash))
        return;
    if (!m_current) {
        // Nothing in flight: the receiver missed OP_DONE of the last message.
        SendOp(kDone, DonePayload(*m_sendHash));
        return;
    }
    m_current->waitingForGapReport = false;
    const std::vector<Range> ranges = ReadRanges(body);
    const uint32_t count = static_cast<uint32_t>(m_current->sent.size());

    if (ranges.size() == 1 && ranges[0].first == 0 && count > 0 && ranges[0].second == count - 1) {
        SendOp(kDone, DonePayload(m_current->hash));
        m_current.reset();
        StartNextMessage();
        return;
    }
    m_window =
        m_resent != 0 ? std::max(kWindowMin, m_window - 2) : std::min(kWindowMax, m_window + 1);
    m_resent = 0;
    uint32_t sent = 0;
    size_t r = 0;
    for (uint32_t i = 0; i < count && sent < m_window;) {
        if (r < ranges.size() && ranges[r].first <= i && i <= ranges[r].second) {
            if (ranges[r].second == std::numeric_limits<uint32_t>::max())
                break;
            i = ranges[r].second + 1;
            ++r;
            continue;
        }
        // A range the walk has passed (out of order) no longer applies.
        while (r < ranges.size() && ranges[r].second < i) ++r;
        if (r < ranges.size() && ranges[r].first <= i)
            continue;
        SendChunk(i);
        ++sent;
        ++i;
    }
}

// --- Receiving side of the message layer ---

void TestViewer::OnMessageRequest(std::span<const uint8_t> body) {
    if (body.size() < 4 + kHashSize + 4) {
        ++m_stats.requestsIgnored;
        return;
    }
    const uint32_t length = Big32(body.data());
    Hash hash{};
    std::copy_n(body.begin() + 4, kHashSize, hash.begin());
    const int32_t sequence = static_cast<int32_t>(Big32(body.data() + 4 + kHashSize));
    const int32_t last = m_lastReceiveSequence;
    const bool fresh = sequence == 0 || sequence > last || (sequence == 1 && last <= -2) ||
                       (sequence == std::numeric_limits<int32_t>::min() &&
                        last == std::numeric_limits<int32_t>::max());
    if (!fresh || length == 0 || length > kMaxMessageLength) {
        ++m_stats.requestsIgnored;
        return;
    }
    m_lastReceiveSequence = sequence;
    if (!m_recvBuf.empty()) {
        if (m_recvHash && *m_recvHash == hash)
            SendGapReport();
        return;
    }
    m_receiving = true;
    m_recvBuf.assign(length, 0);
    m_recvHash = hash;
    m_recvFlags.assign(ChunkCount(length), 0);
    m_lastChunk.reset();
    SendGapReport();
}

void TestViewer::OnChunk(std::span<const uint8_t> body) {
    if (!m_recvHash || !HashAt(body, 0, *m_recvHash) || body.size() < kHashSize + 4) {
        ++m_stats.chunksRefused;
        return;
    }
    if (m_recvBuf.empty())
        return;
    const uint32_t index = Big32(body.data() + kHashSize);
    const std::span<const uint8_t> bytes = body.subspan(kHashSize + 4);
    if (index >= m_recvFlags.size() || bytes.size() != ChunkLength(m_recvBuf.size(), index)) {
        ++m_stats.chunksRefused;
        return;
    }
    m_lastChunk = m_clock.Monotonic();
    if (m_receiving && m_recvFlags[index] == 0) {
        m_recvFlags[index] = 1;
        std::copy(bytes.begin(), bytes.end(), m_recvBuf.begin() + size_t{index} * kChunkSize);
        ++m_stats.chunksTaken;
    }
    if (std::find(m_recvFlags.begin(), m_recvFlags.end(), 0) == m_recvFlags.end()) {
        SendGapReport();
        Bytes message = std::move(m_recvBuf);
        m_recvBuf.clear();
        ReceiveSessionMessage(std::move(message));
    }
}

void TestViewer::OnDone(std::span<const uint8_t> body) {
    if (m_recvHash && HashAt(body, 0, *m_recvHash))
        m_receiving = false;
}

std::vector<TestViewer::Range> TestViewer::ReceivedRanges(size_t maxRanges) const {
    std::vector<Range> ranges;
    const uint32_t count = static_cast<uint32_t>(m_recvFlags.size());
    for (uint32_t i = 0; i < count && ranges.size() < maxRanges;) {
        if (m_recvFlags[i] == 0) {
            ++i;
            continue;
        }
        uint32_t last = i;
        while (last + 1 < count && m_recvFlags[last + 1] != 0) ++last;
        ranges.emplace_back(i, last);
        i = last + 1;
    }
    return ranges;
}

void TestViewer::SendGapReport() {
    m_lastGapReport = m_clock.Monotonic();
    SendOp(kGapReport, GapReportPayload(*m_recvHash, ReceivedRanges(kMaxRanges)));
    ++m_stats.gapReportsSent;
}

// --- What arrived ---

std::vector<const TestViewer::Datagram*> TestViewer::ReceivedWith(uint8_t op) const {
    std::vector<const Datagram*> found;
    for (const Datagram& datagram : m_received)
        if (datagram.op == op)
            found.push_back(&datagram);
    return found;
}

size_t TestViewer::CountReceived(uint8_t op) const {
    return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(),
                                             [op](const Datagram& d) { return d.op == op; }));
}

// --- Session layer ---

TestViewer::Bytes TestViewer::GroupPrime() {
    Bytes prime(kPublicValueLength);
    for (size_t i = 0; i < prime.size(); ++i)
        prime[i] = static_cast<uint8_t>(HexDigit(kOakleyPrimeHex[2 * i]) << 4 |
                                        HexDigit(kOakleyPrimeHex[2 * i + 1]));
    return prime;
}

TestViewer::Hash TestViewer::LoginToken(const std::string& login, const std::string& password) {
    CryptoPP::SHA1 sha;
    for (const std::string* part : {&login, &password, &password, &login})
        sha.Update(reinterpret_cast<const CryptoPP::byte*>(part->data()), part->size());
    Hash token{};
    sha.Final(token.data());
    return token;
}

TestViewer::SessionKeys* TestViewer::Keys() {
    if (m_keys)
        return m_keys.get();
    try {
        auto keys = std::make_unique<SessionKeys>();
        const Bytes prime = GroupPrime();
        keys->p = CryptoPP::Integer(prime.data(), prime.size());
        keys->q = (keys->p - CryptoPP::Integer::One()) >> 1;
        keys->x = CryptoPP::Integer(keys->random, CryptoPP::Integer::One(),
                                    keys->q - CryptoPP::Integer::One());
        const CryptoPP::Integer y =
            CryptoPP::ModularExponentiation(CryptoPP::Integer(kGenerator), keys->x, keys->p);
        keys->publicValue.assign(kPublicValueLength, 0);
        y.Encode(keys->publicValue.data(), keys->publicValue.size());
        m_keys = std::move(keys);
    } catch (const std::exception&) {
        return nullptr;
    }
    return m_keys.get();
}

TestViewer::Bytes TestViewer::PublicValue() {
    SessionKeys* keys = Keys();
    return keys ? keys->publicValue : Bytes();
}

bool TestViewer::IsKeyReady() const {
    return m_keys && m_keys->encryptor;
}

int TestViewer::GetKeyType() const {
    return m_keys ? m_keys->type : -1;
}

void TestViewer::StartKeyExchange(int8_t type, std::optional<Bytes> publicValue) {
    SessionKeys* keys = Keys();
    const Bytes value = publicValue ? *publicValue : keys ? keys->publicValue : Bytes();
    Bytes message = {kKeyExchange, static_cast<uint8_t>(type)};
    PutBig32(message, static_cast<uint32_t>(value.size()));
    message.insert(message.end(), value.begin(), value.end());
    if (keys)
        keys->pendingType = static_cast<uint8_t>(type);
    SendSessionMessage(std::move(message));
}

void TestViewer::OnKeyExchangeReply(const Bytes& message) {
    SessionKeys& keys = *m_keys;
    const uint8_t asked = *keys.pendingType;
    keys.pendingType.reset();
    const auto [keyLength, block] = CipherLengths(asked);
    // Exactly op, type, length and a 128-byte value of the type we asked for.
    if (message.size() != 6 + kPublicValueLength || message[1] != asked || keyLength == 0 ||
        Big32(message.data() + 2) != kPublicValueLength) {
        ++m_stats.keyRepliesRefused;
        return;
    }
    try {
        const CryptoPP::Integer y(message.data() + 6, kPublicValueLength);
        const CryptoPP::Integer one = CryptoPP::Integer::One();
        // 1 < y < p - 1 and y in the subgroup of order q.
        if (y <= one || y >= keys.p - one ||
            CryptoPP::ModularExponentiation(y, keys.q, keys.p) != one) {
            ++m_stats.keyRepliesRefused;
            return;
        }
        const CryptoPP::Integer z = CryptoPP::ModularExponentiation(y, keys.x, keys.p);
        CryptoPP::SecByteBlock agreed(kPublicValueLength);
        z.Encode(agreed.data(), agreed.size());
        const CryptoPP::byte* key = agreed.data();
        const CryptoPP::byte* iv = agreed.data() + keyLength;
        if (asked == 0) {
            keys.encryptor =
                std::make_unique<CryptoPP::CBC_Mode<CryptoPP::DES>::Encryption>(key, keyLength, iv);
            keys.decryptor =
                std::make_unique<CryptoPP::CBC_Mode<CryptoPP::DES>::Decryption>(key, keyLength, iv);
        } else {
            keys.encryptor =
                std::make_unique<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(key, keyLength, iv);
            keys.decryptor =
                std::make_unique<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(key, keyLength, iv);
        }
        keys.type = asked;
        keys.block = block;
    } catch (const std::exception&) {
        ++m_stats.keyRepliesRefused;
    }
}

std::optional<TestViewer::Bytes> TestViewer::Sealed(uint8_t op, std::span<const uint8_t> plain) {
    if (!IsKeyReady())
        return std::nullopt;
    const size_t block = m_keys->block;
    const size_t added = block - plain.size() % block;
    Bytes padded(plain.begin(), plain.end());
    padded.insert(padded.end(), added, static_cast<uint8_t>(added));
    try {
        m_keys->encryptor->ProcessData(padded.data(), padded.data(), padded.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Bytes message = {op};
    PutBig32(message, static_cast<uint32_t>(padded.size()));
    message.insert(message.end(), padded.begin(), padded.end());
    return message;
}

std::optional<TestViewer::Bytes> TestViewer::OpenEnvelope(const Bytes& message) {
    const size_t block = m_keys->block;
    if (message.size() < 5 || Big32(message.data() + 1) != message.size() - 5 ||
        message.size() == 5 || (message.size() - 5) % block != 0)
        return std::nullopt;
    Bytes plain(message.begin() + 5, message.end());
    try {
        m_keys->decryptor->ProcessData(plain.data(), plain.data(), plain.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Every padding byte must hold the count, not only the last.
    const uint8_t added = plain.back();
    if (added < 1 || added > block ||
        !std::all_of(plain.end() - added, plain.end(), [added](uint8_t b) { return b == added; }))
        return std::nullopt;
    plain.resize(plain.size() - added);
    return plain;
}

bool TestViewer::SendEncrypted(std::span<const uint8_t> message) {
    std::optional<Bytes> sealed = Sealed(kEncryptedMessage, message);
    if (!sealed)
        return false;
    SendSessionMessage(std::move(*sealed));
    return true;
}

bool TestViewer::Login(std::span<const uint8_t> token) {
    std::optional<Bytes> sealed = Sealed(kAuthenticate, token);
    if (!sealed)
        return false;
    SendSessionMessage(std::move(*sealed));
    return true;
}

void TestViewer::SendSessionMessage(Bytes message) {
    if (m_sink)
        m_sink(std::move(message));
    else
        SendMessage(std::move(message));
}

void TestViewer::ReceiveSessionMessage(Bytes message) {
    const uint8_t op = message.empty() ? 0 : message[0];
    if (!message.empty() && op == kKeyExchange && m_keys && m_keys->pendingType)
        OnKeyExchangeReply(message);
    if (!message.empty() && op == kEncryptedMessage && IsKeyReady()) {
        std::optional<Bytes> inner = OpenEnvelope(message);
        if (!inner) {
            ++m_stats.envelopesRefused;
            return;
        }
        m_sessionMessages.push_back({*inner, true});
        m_messages.push_back(std::move(*inner));
        return;
    }
    if (message.size() == 1 && op == kLoginRequired)
        ++m_loginRequired;
    m_sessionMessages.push_back({message, false});
    m_messages.push_back(std::move(message));
}

}  // namespace vyra::test
