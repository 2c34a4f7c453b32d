/*
 * Plays the viewer's end of a UDP protocol for tests, from raw datagrams up to decoded media. The
 * caller drives it: Connect only sets the state, Poll reads the sockets and dispatches what came,
 * and Tick sends whatever is due by the clock, so both must be called again and again. Messages
 * travel as a request, hashed chunks, gap reports and a final done, one at a time in each
 * direction. Above that, a Diffie-Hellman exchange sets up CBC ciphers, and ReceiveSessionMessage
 * opens envelopes and hands the content to the parsers. Accepted frames, settings and states
 * collect in members, refusals in m_stats, and WriteIvf and WriteOgg turn collected frames into
 * playable files.
 */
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
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>

#include "core/Sha1Hasher.h"

namespace vyra::test {

namespace {

constexpr size_t kHashSize = 20;
// recvfrom cuts a longer datagram to this size, so a datagram must stay within it to arrive whole.
constexpr size_t kReceiveBufferSize = 2048;

// A viewer socket bound to ip (one of 127.0.0.0/8).
int OpenUdpSocketOn(uint32_t ip, uint16_t& port) {
    return OpenLoopbackUdpSocket(port, 4 << 20, ip);
}

// A hash of another length leaves out as it was; the constructor ignores the result, so it then
// keeps the member's initial value.
bool CopyHash(std::span<const uint8_t> in, TestViewer::Hash& out) {
    if (in.size() != kHashSize)
        return false;
    std::copy(in.begin(), in.end(), out.begin());
    return true;
}

// The length is tested first, so a short body gives false instead of a read past its end.
bool HashAt(std::span<const uint8_t> body, size_t offset, const TestViewer::Hash& expected) {
    return body.size() >= offset + kHashSize &&
           std::equal(expected.begin(), expected.end(), body.begin() + offset);
}

// Fractions of a millisecond are dropped, so 1.9 ms counts as 1.
int64_t ElapsedMs(Clock::MonoTime now, Clock::MonoTime then) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

// Rounds up: a length of 0 needs no chunk, kChunkSize needs one and kChunkSize + 1 needs two.
uint32_t ChunkCount(uint64_t length) {
    return static_cast<uint32_t>((length + TestViewer::kChunkSize - 1) / TestViewer::kChunkSize);
}

// Bytes chunk index of a message of length carries.
uint32_t ChunkLength(uint64_t length, uint32_t index) {
    // index must be below ChunkCount(length); past that, length - start wraps around and a full
    // chunk comes out. For a length of kChunkSize + 1, chunk 1 carries 1 byte. The product is
    // formed in 64 bits so that it cannot overflow.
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
// Both ends must use the same generator to agree on a value. 3 is a square modulo this prime (p
// mod 12 is 11), so its powers stay in the subgroup of order q, the same condition
// OnKeyExchangeReply puts on the other side's value.
constexpr unsigned kGenerator = 3;

// Takes 0-9 and upper-case A-F alone: 'C' gives 12, while a lower-case 'a' would give 42.
int HexDigit(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Key and block lengths of a cipher type; {0, 0} for a type nobody knows.
std::pair<size_t, size_t> CipherLengths(int type) {
    // Type 0 runs as DES, types 1 and 2 as AES with a 128 or 256 bit key. Two keys and two IVs are
    // cut from the 128-byte agreed value; the largest case, type 2, takes 2 * 32 + 2 * 16 = 96
    // bytes.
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

// A read position in a message; a read past the end clears ok and every
// later read gives 0.
struct Cursor {
    // A view, not a copy: the message must outlive the cursor and the spans ReadBytes gives out.
    std::span<const uint8_t> bytes;
    // Stays at or below bytes.size(), which keeps the subtractions in Left and Need from wrapping.
    size_t at = 0;
    bool ok = true;

    // A failed cursor has nothing left, so loops that run while Left() > 0 end after a bad read.
    size_t Left() const { return ok ? bytes.size() - at : 0; }
    bool Need(size_t n) {
        if (ok && bytes.size() - at < n)
            ok = false;
        return ok;
    }
};

// A 0 from here or the other readers may be data or a failed read; c.ok tells which. Parsers can
// therefore read a run of fields and check once at the end.
uint8_t ReadByte(Cursor& c) {
    return c.Need(1) ? c.bytes[c.at++] : 0;
}

bool ReadFlag(Cursor& c) {
    return ReadByte(c) != 0;
}

uint32_t ReadBig32(Cursor& c) {
    // A failed read does not move the position, and ok stays false even if fewer bytes would have
    // fitted.
    if (!c.Need(4))
        return 0;
    const uint32_t value = TestViewer::Big32(c.bytes.data() + c.at);
    c.at += 4;
    return value;
}

int32_t ReadBigInt(Cursor& c) {
    return static_cast<int32_t>(ReadBig32(c));
}

// Image headers use this order; the other messages parsed here are big-endian.
uint32_t ReadLittle32(Cursor& c) {
    if (!c.Need(4))
        return 0;
    const uint8_t* p = c.bytes.data() + c.at;
    c.at += 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// An empty span is also the proper answer for n == 0, so callers check c.ok to notice a failure.
std::span<const uint8_t> ReadBytes(Cursor& c, size_t n) {
    if (!c.Need(n))
        return {};
    const std::span<const uint8_t> out = c.bytes.subspan(c.at, n);
    c.at += n;
    return out;
}

// Writes the low 16 bits and drops the rest, which is what lets PutLittle32 pass its whole value
// for the first half.
void PutLittle16(TestViewer::Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLittle32(TestViewer::Bytes& out, uint32_t value) {
    PutLittle16(out, value);
    PutLittle16(out, value >> 16);
}

void PutLittle64(TestViewer::Bytes& out, uint64_t value) {
    PutLittle32(out, static_cast<uint32_t>(value));
    PutLittle32(out, static_cast<uint32_t>(value >> 32));
}

bool WriteWholeFile(const std::filesystem::path& file, const TestViewer::Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the check has to follow it to catch a full disk.
    // A file that could not be opened also ends up as false.
    out.close();
    return !out.fail();
}

// The page points into memory owned by the ogg stream, so its bytes are copied out before the next
// call on that stream.
void AppendPage(TestViewer::Bytes& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

// One viewer's key pair and, once a reply has been accepted, its ciphers. p is the group prime, q
// is (p - 1) / 2 and x is the private exponent behind publicValue. encryptor and decryptor live on
// between messages because CBC chains each message to the last block of the one before; messages
// must pass through them in the order they travel.
struct TestViewer::SessionKeys {
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::Integer p;
    CryptoPP::Integer q;
    CryptoPP::Integer x;
    Bytes publicValue;
    // The type asked for by the last key exchange whose reply is still out.
    std::optional<uint8_t> pendingType;
    // -1, with zero lengths, until a reply has been accepted.
    int type = -1;
    size_t keyLength = 0;
    size_t block = 0;
    // The agreed value; its second key and IV base serve the audio frames.
    CryptoPP::SecByteBlock agreed;
    std::unique_ptr<CryptoPP::StreamTransformation> encryptor;
    std::unique_ptr<CryptoPP::StreamTransformation> decryptor;
};

// Views into bytes, so the datagram must outlive the result. A datagram that is only a header, or
// shorter, has an empty payload.
std::span<const uint8_t> TestViewer::Datagram::Payload() const {
    if (bytes.size() <= kHeaderSize)
        return {};
    return std::span<const uint8_t>(bytes).subspan(kHeaderSize);
}

// Opens both sockets at once and leaves the state alone; nothing is sent until Connect and Tick.
// The alternate hash becomes the default payload of the SYN.
TestViewer::TestViewer(std::span<const uint8_t> accountHash, std::span<const uint8_t> alternateHash,
                       const NetAddress& source, Clock& clock,
                       std::optional<NetAddress> privateAddress, uint32_t localIp)
    : m_source(source), m_clock(clock), m_localIp(localIp) {
    CopyHash(accountHash, m_accountHash);
    CopyHash(alternateHash, m_alternateHash);
    m_synPayload.assign(m_alternateHash.begin(), m_alternateHash.end());
    m_fd = OpenUdpSocketOn(localIp, m_port);
    m_secondFd = OpenUdpSocketOn(localIp, m_secondPort);
    // Address reads m_port, which opening the first socket fills in, so this has to come after it.
    m_privateAddress = privateAddress ? *privateAddress : Address();
}

TestViewer::~TestViewer() {
    if (m_fd != -1)
        ::close(m_fd);
    if (m_secondFd != -1)
        ::close(m_secondFd);
}

NetAddress TestViewer::Address() const {
    return NetAddress(m_localIp, m_port);
}

// --- Layout helpers ---

TestViewer::Hash TestViewer::MessageHash(std::span<const uint8_t> message, int32_t sequence) {
    // Hashes the sequence in little-endian order and then the message, although the request
    // carries the sequence big-endian: sequence 1 is hashed as 01 00 00 00 but sent as 00 00 00
    // 01. With the sequence in the hash, the same bytes sent twice count as two different
    // messages.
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

// 28 bytes: length 4, hash 20, sequence 4. OnMessageRequest reads the same offsets.
TestViewer::Bytes TestViewer::MessageRequestPayload(uint32_t length, const Hash& hash,
                                                    int32_t sequence) {
    Bytes out;
    PutBig32(out, length);
    out.insert(out.end(), hash.begin(), hash.end());
    PutBig32(out, static_cast<uint32_t>(sequence));
    return out;
}

// A count given by the caller is sent in place of the real number of ranges, so a report can claim
// more or fewer than it carries. Range ends are inclusive.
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

// Neither the index nor the length is checked against a message; SendChunk passes matching ones.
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

// Believes the count only as far as the bytes go: a count of 5 with 16 bytes behind it gives 2
// ranges, and a zero or negative count gives none. Order and overlap are left as sent, so
// OnGapReport has to cope with both.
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
    // Account hash 20, address record 8, op 1. The op is the last byte of the header, where
    // ReadAll looks for it.
    Bytes out(m_accountHash.begin(), m_accountHash.end());
    const std::array<uint8_t, 8> record = AddressRecord(m_privateAddress);
    out.insert(out.end(), record.begin(), record.end());
    out.push_back(op);
    return out;
}

// m_useSecond overrides the argument: false does not force the first socket while it is set.
int TestViewer::SocketFor(bool second) const {
    return second || m_useSecond ? m_secondFd : m_fd;
}

// A send that fails is not reported and looks like a datagram lost on the way; the retries in Tick
// and the gap reports make up for it. Every send moves m_lastSend, which puts off the next
// keep-alive.
void TestViewer::SendBytes(std::span<const uint8_t> bytes, bool fromSecondPort) {
    sockaddr_in to = m_source.GetIPv4SockAddr();
    ::sendto(SocketFor(fromSecondPort), bytes.data(), bytes.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    m_lastSend = m_clock.Monotonic();
}

// Works in any state, since the connection is not checked here.
void TestViewer::SendRaw(uint8_t op, std::span<const uint8_t> payload, bool fromSecondPort) {
    Bytes datagram = Header(op);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    SendBytes(datagram, fromSecondPort);
}

void TestViewer::SendOp(uint8_t op, std::span<const uint8_t> payload) {
    SendRaw(op, payload, false);
}

// One datagram outside the message layer: it is not numbered, acknowledged or repeated.
void TestViewer::SendDatagram(std::span<const uint8_t> payload) {
    SendOp(kRawData, payload);
}

// --- Handshake ---

void TestViewer::Connect(int tries) {
    // Sends nothing itself. The mark is set to now, so Tick sends the first SYN once kRetryMs has
    // gone by and uses up one try for each SYN.
    m_state = State::kSynSent;
    m_tries = tries;
    m_retryMark = m_clock.Monotonic();
}

void TestViewer::Close() {
    // Only an established connection gets a FIN; in the other states the viewer just turns closed.
    // No answer to the FIN is awaited.
    if (m_state == State::kConnected)
        SendOp(kFin);
    m_state = State::kClosed;
}

// A missing mark counts as due, so something that has not happened yet is done at once.
bool TestViewer::Due(const std::optional<Clock::MonoTime>& mark, int64_t ms) const {
    return !mark || ElapsedMs(m_clock.Monotonic(), *mark) >= ms;
}

// Does the timed work for the current state and has to be called often, as nothing else repeats a
// SYN or a request. While the handshake runs, nothing below it is reached; in the closed and
// failed states it does nothing.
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

    // Only the request is repeated by timer. Once a gap report has come, the receiver sets the
    // pace: chunks go out solely as answers to its reports.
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
    // Keeps asking while a message is open. The silence is measured from the later of the last
    // report and the last chunk, so chunks still flowing hold the report back. m_receiving stays
    // set until the done arrives, so a complete message is reported again if the done was lost.
    if (m_autoReceive && m_receiving) {
        std::optional<Clock::MonoTime> reference = m_lastGapReport;
        if (m_lastChunk && (!reference || *m_lastChunk > *reference))
            reference = m_lastChunk;
        if (!reference || ElapsedMs(now, *reference) > kRetryMs)
            SendGapReport();
    }
    // Due only after a quiet spell, since whatever was sent above has just moved m_lastSend.
    if (m_keepAlive && Due(m_lastSend, kKeepAliveMs))
        SendOp(kKeepAlive);
}

// --- Receiving ---

int TestViewer::Poll(int timeoutMs) {
    // Waits for either socket up to timeoutMs, then drains both. The result counts every datagram
    // read, including ones OnDatagram drops; a timeout and a poll error both give 0.
    pollfd entries[2] = {{m_fd, POLLIN, 0}, {m_secondFd, POLLIN, 0}};
    if (::poll(entries, 2, timeoutMs) <= 0)
        return 0;
    return ReadAll(m_fd) + ReadAll(m_secondFd);
}

// Reads until recvfrom fails, so the socket must be non-blocking or the loop would hang once it is
// empty. An empty datagram gives n == 0 and is counted like the rest.
int TestViewer::ReadAll(int fd) {
    const uint16_t localPort = fd == m_fd ? m_port : m_secondPort;
    int count = 0;
    for (;;) {
        uint8_t buffer[kReceiveBufferSize];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return count;
        ++count;
        Datagram datagram;
        datagram.bytes.assign(buffer, buffer + n);
        // Too short for a header means op 0; OnDatagram drops such a datagram by its size.
        datagram.op = static_cast<size_t>(n) >= kHeaderSize ? buffer[kHeaderSize - 1] : 0;
        datagram.when = m_clock.Monotonic();
        datagram.fromPort = ntohs(from.sin_port);
        datagram.localPort = localPort;
        // Without recording, a datagram is handled and forgotten, so ReceivedWith and
        // CountReceived do not see it.
        if (!m_recordDatagrams) {
            OnDatagram(datagram);
            continue;
        }
        // Recorded before it is checked, so datagrams with a foreign hash show up there too. The
        // move empties the local copy, which is why the handler gets the stored one.
        m_received.push_back(std::move(datagram));
        OnDatagram(m_received.back());
    }
}

// Drops datagrams that lack this viewer's account hash at the front; the size test comes first
// because the comparison reads 20 bytes. Handshake ops are settled in the first switch, and what
// follows needs an established connection.
void TestViewer::OnDatagram(const Datagram& datagram) {
    if (datagram.bytes.size() < kHeaderSize ||
        !std::equal(m_accountHash.begin(), m_accountHash.end(), datagram.bytes.begin()))
        return;
    const std::span<const uint8_t> body = datagram.Payload();
    switch (datagram.op) {
        case kSynAck:
            // Only the first SYN-ACK is answered and connects; in other states it has no effect.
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
            // Kept whether or not it turns out to be audio, so a test can look at the raw bytes as
            // well.
            m_datagrams.emplace_back(body.begin(), body.end());
            OnAudioDatagram(body);
            break;
        case kGapReport:
            OnGapReport(body);
            break;
        case kSendMsgRequest:
            // With m_autoReceive off, the requests, chunks and done messages are left unanswered
            // and a test can play the receiver itself.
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
    // Queues behind the message in flight. OnGapReport starts the next one when the receiver
    // reports the current one whole, so messages leave in the order they were given.
    m_outgoing.push_back(std::move(message));
    if (!m_current)
        StartNextMessage();
}

// Makes the front of the queue the message in flight and sends its request. The sequence steps
// through unsigned arithmetic because adding 1 to 2^31 - 1 as a signed number would be undefined;
// OnMessageRequest accepts the same wrap from the other side.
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
    // Outlives m_current, so a late gap report about a finished message can still be matched and
    // answered.
    m_sendHash = next.hash;
    next.sent.assign(ChunkCount(next.message.size()), 0);
    m_current = std::move(next);
    // The counters restart for each message, but m_window carries over: a new message begins at
    // the pace the last one reached.
    m_resent = 0;
    m_requestTries = kTries;
    SendMessageRequest();
}

// Needs m_current. Serves the first request and the repeats alike, so requestsSent counts both.
void TestViewer::SendMessageRequest() {
    SendOp(kSendMsgRequest, MessageRequestPayload(static_cast<uint32_t>(m_current->message.size()),
                                                  m_current->hash, m_current->sequence));
    m_requestMark = m_clock.Monotonic();
    ++m_stats.requestsSent;
}

// index must be below the chunk count, as it is used on the sent flags unchecked. A chunk sent
// before counts as a resend, and OnGapReport narrows the window because of it.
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

// Drives the whole transfer: a report either ends the message or is answered with the next window
// of missing chunks. Reports carrying another hash than the last one started are ignored.
void TestViewer::OnGapReport(std::span<const uint8_t> body) {
    if (!m_sendHash || !HashAt(body, 0, *m_sendHash))
        return;
    if (!m_current) {
        // Nothing in flight: the receiver missed OP_DONE of the last message.
        SendOp(kDone, DonePayload(*m_sendHash));
        return;
    }
    // The receiver knows of the message now, so Tick stops repeating the request.
    m_current->waitingForGapReport = false;
    const std::vector<Range> ranges = ReadRanges(body);
    const uint32_t count = static_cast<uint32_t>(m_current->sent.size());

    // Only one range over the whole message counts as complete. With 10 chunks, [0, 9] finishes
    // it, while [0, 4] and [5, 9] do not, and the walk below then finds nothing to send.
    if (ranges.size() == 1 && ranges[0].first == 0 && count > 0 && ranges[0].second == count - 1) {
        SendOp(kDone, DonePayload(m_current->hash));
        m_current.reset();
        StartNextMessage();
        return;
    }
    // m_resent holds the resends made while answering the previous report. None widens the window
    // by 1, one or more narrows it by 2, within kWindowMin and kWindowMax: from 10 it goes to 11
    // or 8.
    m_window =
        m_resent != 0 ? std::max(kWindowMin, m_window - 2) : std::min(kWindowMax, m_window + 1);
    m_resent = 0;
    uint32_t sent = 0;
    size_t r = 0;
    // Sends the gaps from the start of the message up to the window. With 10 chunks, a window of 4
    // and the ranges [0, 2] and [5, 6], it jumps from 0 to 3, sends 3 and 4, jumps to 7 and sends
    // 7 and 8.
    for (uint32_t i = 0; i < count && sent < m_window;) {
        if (r < ranges.size() && ranges[r].first <= i && i <= ranges[r].second) {
            // Adding 1 would wrap to 0 and start the walk over; such a range reaches past the last
            // chunk anyway.
            if (ranges[r].second == std::numeric_limits<uint32_t>::max())
                break;
            i = ranges[r].second + 1;
            ++r;
            continue;
        }
        // A range the walk has passed (out of order) no longer applies.
        while (r < ranges.size() && ranges[r].second < i) ++r;
        // Dropping passed ranges may have brought up one that covers i, so the top of the loop
        // gets to skip it.
        if (r < ranges.size() && ranges[r].first <= i)
            continue;
        SendChunk(i);
        ++sent;
        ++i;
    }
}

// --- Receiving side of the message layer ---

void TestViewer::OnMessageRequest(std::span<const uint8_t> body) {
    // The fixed 28 bytes are needed before a field is read; extra bytes behind them are ignored.
    if (body.size() < 4 + kHashSize + 4) {
        ++m_stats.requestsIgnored;
        return;
    }
    const uint32_t length = Big32(body.data());
    Hash hash{};
    std::copy_n(body.begin() + 4, kHashSize, hash.begin());
    const int32_t sequence = static_cast<int32_t>(Big32(body.data() + 4 + kHashSize));
    const int32_t last = m_lastReceiveSequence;
    // Newer than the last one, with the two steps of the wrap let through: 2^31 - 1 to -2^31, and
    // a value of -2 or below to 1. After 5, both 6 and 9 are fresh and 5 is not. Sequence 0 is
    // accepted whatever came before, and since it is then stored, counting can start again from 1.
    const bool fresh = sequence == 0 || sequence > last || (sequence == 1 && last <= -2) ||
                       (sequence == std::numeric_limits<int32_t>::min() &&
                        last == std::numeric_limits<int32_t>::max());
    // Checked ahead of the allocation, so a request cannot make the buffer larger than
    // kMaxMessageLength. Refusing 0 also lets an empty m_recvBuf mean that no message is being put
    // together.
    if (!fresh || length == 0 || length > kMaxMessageLength) {
        ++m_stats.requestsIgnored;
        return;
    }
    m_lastReceiveSequence = sequence;
    // A message still being put together is not replaced. A request for the same one is answered
    // with the state so far; for another one, nothing is sent.
    if (!m_recvBuf.empty()) {
        if (m_recvHash && *m_recvHash == hash)
            SendGapReport();
        return;
    }
    m_receiving = true;
    m_recvBuf.assign(length, 0);
    m_recvHash = hash;
    m_recvFlags.assign(ChunkCount(length), 0);
    // A chunk time left from the last message would otherwise count in Tick's measure of silence.
    m_lastChunk.reset();
    // No chunk has arrived, so this report has no ranges; it acknowledges the request and asks for
    // everything.
    SendGapReport();
}

// Refuses chunks of other messages and chunks that do not fit. The hash test covers the first 20
// bytes, and the size test makes sure the index can be read.
void TestViewer::OnChunk(std::span<const uint8_t> body) {
    if (!m_recvHash || !HashAt(body, 0, *m_recvHash) || body.size() < kHashSize + 4) {
        ++m_stats.chunksRefused;
        return;
    }
    // The message has been handed on already and this is a late repeat, which is not counted as
    // refused.
    if (m_recvBuf.empty())
        return;
    const uint32_t index = Big32(body.data() + kHashSize);
    const std::span<const uint8_t> bytes = body.subspan(kHashSize + 4);
    // The length must be exactly what this index carries, shorter for the last chunk, so the copy
    // below stays within m_recvBuf.
    if (index >= m_recvFlags.size() || bytes.size() != ChunkLength(m_recvBuf.size(), index)) {
        ++m_stats.chunksRefused;
        return;
    }
    // Repeats count as traffic too and hold back the next report in Tick.
    m_lastChunk = m_clock.Monotonic();
    // The first copy of a chunk wins; a repeat neither overwrites it nor raises chunksTaken.
    if (m_receiving && m_recvFlags[index] == 0) {
        m_recvFlags[index] = 1;
        std::copy(bytes.begin(), bytes.end(), m_recvBuf.begin() + size_t{index} * kChunkSize);
        ++m_stats.chunksTaken;
    }
    if (std::find(m_recvFlags.begin(), m_recvFlags.end(), 0) == m_recvFlags.end()) {
        // Sent while the flags are all set, so it carries the single full range that tells the
        // sender to finish.
        SendGapReport();
        Bytes message = std::move(m_recvBuf);
        // A moved-from vector need not be empty, yet emptiness is what marks the message as handed
        // on. m_recvHash and m_recvFlags stay, so Tick can repeat the full report until the done
        // comes.
        m_recvBuf.clear();
        ReceiveSessionMessage(std::move(message));
    }
}

// Ends the repeated reports in Tick. The hash is kept, so a repeated done still matches and
// changes nothing.
void TestViewer::OnDone(std::span<const uint8_t> body) {
    if (m_recvHash && HashAt(body, 0, *m_recvHash))
        m_receiving = false;
}

// Joins neighbouring flags into inclusive ranges: flags 1 1 0 1 give (0, 1) and (3, 3). Past
// maxRanges the rest is left out, and the sender then takes those chunks for missing, which costs
// resends but loses nothing.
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

// m_recvHash must be set, which holds from the first accepted request on. The time is noted here
// for Tick, whichever caller asked for the report.
void TestViewer::SendGapReport() {
    m_lastGapReport = m_clock.Monotonic();
    SendOp(kGapReport, GapReportPayload(*m_recvHash, ReceivedRanges(kMaxRanges)));
    ++m_stats.gapReportsSent;
}

// --- What arrived ---

std::vector<const TestViewer::Datagram*> TestViewer::ReceivedWith(uint8_t op) const {
    // The pointers lead to the entries in m_received, not to copies. The op alone is compared, so
    // datagrams the viewer dropped are found as well.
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
    // Two digits make a byte, the high half first: "C9" gives 12 << 4 | 9 = 201.
    Bytes prime(kPublicValueLength);
    for (size_t i = 0; i < prime.size(); ++i)
        prime[i] = static_cast<uint8_t>(HexDigit(kOakleyPrimeHex[2 * i]) << 4 |
                                        HexDigit(kOakleyPrimeHex[2 * i + 1]));
    return prime;
}

// SHA-1 over login, password, password, login, with no separator or terminator: "ab" and "c" are
// hashed as "abccab".
TestViewer::Hash TestViewer::LoginToken(const std::string& login, const std::string& password) {
    CryptoPP::SHA1 sha;
    for (const std::string* part : {&login, &password, &password, &login})
        sha.Update(reinterpret_cast<const CryptoPP::byte*>(part->data()), part->size());
    Hash token{};
    sha.Final(token.data());
    return token;
}

// Makes the key pair on first use and keeps it, so later exchanges send the same public value. The
// pair is stored only once complete; after an exception the caller gets null and the next call
// tries again.
TestViewer::SessionKeys* TestViewer::Keys() {
    if (m_keys)
        return m_keys.get();
    try {
        auto keys = std::make_unique<SessionKeys>();
        const Bytes prime = GroupPrime();
        keys->p = CryptoPP::Integer(prime.data(), prime.size());
        keys->q = (keys->p - CryptoPP::Integer::One()) >> 1;
        // The private exponent is drawn from 1 to q - 1.
        keys->x = CryptoPP::Integer(keys->random, CryptoPP::Integer::One(),
                                    keys->q - CryptoPP::Integer::One());
        const CryptoPP::Integer y =
            CryptoPP::ModularExponentiation(CryptoPP::Integer(kGenerator), keys->x, keys->p);
        keys->publicValue.assign(kPublicValueLength, 0);
        // Encode fills the full length with leading zeros, so a smaller y still takes
        // kPublicValueLength bytes.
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

// False until the first accepted reply. Starting another exchange does not clear the ciphers, so
// the old key stays in use until the new reply is accepted.
bool TestViewer::IsKeyReady() const {
    return m_keys && m_keys->encryptor;
}

int TestViewer::GetKeyType() const {
    return m_keys ? m_keys->type : -1;
}

// Sends op, type, value length and value. A value passed in goes out in place of the viewer's own
// while the private exponent stays the same, so both sides agree on a key only if it equals
// PublicValue().
void TestViewer::StartKeyExchange(int8_t type, std::optional<Bytes> publicValue) {
    SessionKeys* keys = Keys();
    const Bytes value = publicValue ? *publicValue : keys ? keys->publicValue : Bytes();
    Bytes message = {kKeyExchange, static_cast<uint8_t>(type)};
    PutBig32(message, static_cast<uint32_t>(value.size()));
    message.insert(message.end(), value.begin(), value.end());
    // Noted ahead of the send, so a reply that comes back within m_sink finds it. The type is held
    // as the byte on the wire, where -1 is 255.
    if (keys)
        keys->pendingType = static_cast<uint8_t>(type);
    SendSessionMessage(std::move(message));
}

// Needs m_keys and a pending type; ReceiveSessionMessage checks both.
void TestViewer::OnKeyExchangeReply(const Bytes& message) {
    SessionKeys& keys = *m_keys;
    const uint8_t asked = *keys.pendingType;
    // Cleared before the checks, so one request takes one reply even if that reply is refused.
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
        // Padded with leading zeros to the full length; without that, a small value would shift
        // the keys cut from it.
        z.Encode(agreed.data(), agreed.size());
        const CryptoPP::byte* key = agreed.data();
        // The agreed value is used front to back: key, IV, audio key, audio IV. For type 1 these
        // start at bytes 0, 16, 32 and 48.
        const CryptoPP::byte* iv = agreed.data() + keyLength;
        if (asked == 0) {
            // The two directions start from the same key and IV but need an object each, as each
            // one's chain moves on with its own messages.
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
        keys.keyLength = keyLength;
        keys.block = block;
        keys.agreed = agreed;
    } catch (const std::exception&) {
        ++m_stats.keyRepliesRefused;
    }
}

// Builds op, cipher length and cipher text. Encrypting moves the chain on, so each sealed message
// must be sent, and in this order, or the other side cannot read the ones after it.
std::optional<TestViewer::Bytes> TestViewer::Sealed(uint8_t op, std::span<const uint8_t> plain) {
    if (!IsKeyReady())
        return std::nullopt;
    const size_t block = m_keys->block;
    // There is always padding, from 1 byte to a whole block: with blocks of 16, 20 bytes get 12
    // more and 16 bytes get 16 more. That way the last byte can tell how much to take off.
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

// Undoes Sealed and needs a ready key. The checks up front cost nothing, since the chain moves
// only when data is decrypted; a message refused later for its padding has already moved it.
std::optional<TestViewer::Bytes> TestViewer::OpenEnvelope(const Bytes& message) {
    const size_t block = m_keys->block;
    // The stated length must match the bytes exactly, and CBC needs at least one whole block.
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
    // The buffer holds at least one block, so a count no larger than a block keeps plain.end() -
    // added inside it.
    if (added < 1 || added > block ||
        !std::all_of(plain.end() - added, plain.end(), [added](uint8_t b) { return b == added; }))
        return std::nullopt;
    plain.resize(plain.size() - added);
    return plain;
}

// True means the message was handed on for sending, not that it arrived; false means there is no
// key yet or encrypting failed.
bool TestViewer::SendEncrypted(std::span<const uint8_t> message) {
    std::optional<Bytes> sealed = Sealed(kEncryptedMessage, message);
    if (!sealed)
        return false;
    SendSessionMessage(std::move(*sealed));
    return true;
}

// The token goes in its own kind of envelope, not inside an encrypted message. Whether the login
// was accepted shows only in what comes back.
bool TestViewer::Login(std::span<const uint8_t> token) {
    std::optional<Bytes> sealed = Sealed(kAuthenticate, token);
    if (!sealed)
        return false;
    SendSessionMessage(std::move(*sealed));
    return true;
}

void TestViewer::SendSessionMessage(Bytes message) {
    // A sink takes the place of the message layer: whole messages go to it and no request or chunk
    // is sent.
    if (m_sink)
        m_sink(std::move(message));
    else
        SendMessage(std::move(message));
}

// Takes whole messages from OnChunk. Encrypted ones are opened first, and both lists then hold the
// inner message; the flag in m_sessionMessages tells how it came.
void TestViewer::ReceiveSessionMessage(Bytes message) {
    const uint8_t op = message.empty() ? 0 : message[0];
    // Only a reply to an exchange under way is used. It is then still recorded below like other
    // plain messages.
    if (!message.empty() && op == kKeyExchange && m_keys && m_keys->pendingType)
        OnKeyExchangeReply(message);
    // Before a key is agreed, an encrypted message is recorded as it came, marked as plain.
    if (!message.empty() && op == kEncryptedMessage && IsKeyReady()) {
        std::optional<Bytes> inner = OpenEnvelope(message);
        if (!inner) {
            ++m_stats.envelopesRefused;
            return;
        }
        OnAppMessage(*inner);
        // The copy has to be made before the next line moves the message away.
        m_sessionMessages.push_back({*inner, true});
        m_messages.push_back(std::move(*inner));
        return;
    }
    // Exactly one byte; a longer message with this op is recorded but not counted.
    if (message.size() == 1 && op == kLoginRequired)
        ++m_loginRequired;
    OnAppMessage(message);
    m_sessionMessages.push_back({message, false});
    m_messages.push_back(std::move(message));
}

// --- Live media and control messages ---

void TestViewer::SendRequest(Bytes message) {
    // Encrypts as soon as a key is agreed, so the same call gives a plain request before the
    // exchange and an encrypted one after it.
    if (IsKeyReady())
        SendEncrypted(message);
    else
        SendSessionMessage(std::move(message));
}

void TestViewer::RequestImage(bool full, std::optional<bool> liveAudio) {
    Bytes request = {full ? kRequestFullImage : kRequestImage};
    // The audio byte exists only in the full request, and only if the caller chose; otherwise the
    // request is the op alone.
    if (full && liveAudio)
        request.push_back(*liveAudio ? 1 : 0);
    SendRequest(std::move(request));
}

void TestViewer::SendSourceSettings(const SourceSettings& settings) {
    SendRequest(SourceSettingsMessage(settings));
}

void TestViewer::RequestDetectionStatus(bool on) {
    SendRequest(Bytes{kRequestDetectionStatus, static_cast<uint8_t>(on ? 1 : 0)});
}

void TestViewer::ToggleRecording() {
    SendRequest(Bytes{kToggleRecording});
}

void TestViewer::SendPtz(int8_t direction) {
    // Negative directions travel as two's complement: -1 is sent as 255.
    SendRequest(Bytes{kPtz, static_cast<uint8_t>(direction)});
}

// Reads the settings as the other side sends them. This layout has the sensitivity limits and a
// description, which SourceSettingsMessage does not write, so the two do not read each other's
// output.
std::optional<TestViewer::SourceSettings> TestViewer::ParseSourceSettings(
    std::span<const uint8_t> message) {
    if (message.empty() || message[0] != kSourceSettings)
        return std::nullopt;
    Cursor c{message, 1};
    SourceSettings s;
    s.detectMotion = ReadFlag(c);
    s.notifyOnMotion = ReadFlag(c);
    s.recordOnMotion = ReadFlag(c);
    s.motionSensitivityMin = ReadBigInt(c);
    s.motionSensitivityMax = ReadBigInt(c);
    s.motionSensitivity = ReadBigInt(c);
    s.detectSound = ReadFlag(c);
    s.notifyOnSound = ReadFlag(c);
    s.recordOnSound = ReadFlag(c);
    s.soundSensitivityMin = ReadBigInt(c);
    s.soundSensitivityMax = ReadBigInt(c);
    s.soundSensitivity = ReadBigInt(c);
    s.motionNotificationThreshold = ReadBigInt(c);
    s.motionRecordingThreshold = ReadBigInt(c);
    s.soundNotificationThreshold = ReadBigInt(c);
    s.soundRecordingThreshold = ReadBigInt(c);
    s.motionDetectionZoneGridSize = ReadBigInt(c);
    s.lastVideoIsWidescreen = ReadFlag(c);
    const uint8_t grids = ReadByte(c);
    // A cut-off message stops the loop through c.ok instead of adding up to 255 empty grids.
    for (uint8_t g = 0; g < grids && c.ok; ++g) {
        ZoneGrid grid;
        grid.gridSize = ReadByte(c);
        const std::span<const uint8_t> zones = ReadBytes(c, ReadByte(c));
        grid.disabledZones.assign(zones.begin(), zones.end());
        s.zoneGrids.push_back(std::move(grid));
    }
    const int32_t items = ReadBigInt(c);
    // Every item is 16 bytes: a count beyond what is left is a lie.
    if (!c.ok || items < 0 || static_cast<uint64_t>(items) * 16 > c.Left())
        return std::nullopt;
    for (int32_t i = 0; i < items; ++i) {
        ScheduleEntry item;
        item.day = ReadBigInt(c);
        item.hour = ReadBigInt(c);
        item.minute = ReadBigInt(c);
        item.notifyOnMotion = ReadFlag(c);
        item.recordOnMotion = ReadFlag(c);
        item.notifyOnSound = ReadFlag(c);
        item.recordOnSound = ReadFlag(c);
        s.schedule.push_back(item);
    }
    // The Description runs to the message's last byte, a NUL.
    const std::span<const uint8_t> rest = ReadBytes(c, c.Left());
    // The first NUL must also be the last byte: an empty description is one NUL, and text without
    // a NUL or with one in the middle is refused.
    if (!c.ok || rest.empty() || rest.back() != 0 ||
        std::find(rest.begin(), rest.end(), 0) != rest.end() - 1)
        return std::nullopt;
    s.description.assign(rest.begin(), rest.end() - 1);
    return s;
}

// The order of the fields is the wire format. The numbers of grids and of zones in a grid go out
// as one byte each, so at most 255 of either fit.
TestViewer::Bytes TestViewer::SourceSettingsMessage(const SourceSettings& s) {
    Bytes out = {kSourceSettings, static_cast<uint8_t>(s.detectMotion),
                 static_cast<uint8_t>(s.notifyOnMotion), static_cast<uint8_t>(s.recordOnMotion)};
    PutBig32(out, static_cast<uint32_t>(s.motionSensitivity));
    out.push_back(static_cast<uint8_t>(s.detectSound));
    out.push_back(static_cast<uint8_t>(s.notifyOnSound));
    out.push_back(static_cast<uint8_t>(s.recordOnSound));
    for (const int32_t value :
         {s.soundSensitivity, s.motionNotificationThreshold, s.motionRecordingThreshold,
          s.soundNotificationThreshold, s.soundRecordingThreshold, s.motionDetectionZoneGridSize})
        PutBig32(out, static_cast<uint32_t>(value));
    out.push_back(static_cast<uint8_t>(s.zoneGrids.size()));
    for (const ZoneGrid& grid : s.zoneGrids) {
        out.push_back(grid.gridSize);
        out.push_back(static_cast<uint8_t>(grid.disabledZones.size()));
        out.insert(out.end(), grid.disabledZones.begin(), grid.disabledZones.end());
    }
    PutBig32(out, static_cast<uint32_t>(s.schedule.size()));
    for (const ScheduleEntry& item : s.schedule) {
        PutBig32(out, static_cast<uint32_t>(item.day));
        PutBig32(out, static_cast<uint32_t>(item.hour));
        PutBig32(out, static_cast<uint32_t>(item.minute));
        out.push_back(static_cast<uint8_t>(item.notifyOnMotion));
        out.push_back(static_cast<uint8_t>(item.recordOnMotion));
        out.push_back(static_cast<uint8_t>(item.notifyOnSound));
        out.push_back(static_cast<uint8_t>(item.recordOnSound));
    }
    return out;
}

// Takes op, width, height and length, 13 bytes in all, then the VP8 data. The data is copied but
// not decoded, so a broken frame passes if its length is right.
std::optional<TestViewer::VideoFrame> TestViewer::ParseImage(std::span<const uint8_t> message) {
    if (message.empty() || (message[0] != kImage && message[0] != kFullImage))
        return std::nullopt;
    Cursor c{message, 1};
    VideoFrame frame;
    frame.full = message[0] == kFullImage;
    frame.width = ReadLittle32(c);
    frame.height = ReadLittle32(c);
    const uint32_t length = ReadLittle32(c);
    // Exactly one frame fills the rest.
    if (!c.ok || length != c.Left())
        return std::nullopt;
    const std::span<const uint8_t> vp8 = ReadBytes(c, length);
    frame.vp8.assign(vp8.begin(), vp8.end());
    return frame;
}

// No value means a malformed message; a count of 0 is valid and gives an empty list.
std::optional<std::vector<TestViewer::Bytes>> TestViewer::ParseAudioHeaders(
    std::span<const uint8_t> message) {
    if (message.empty() || message[0] != kAudioHeaders)
        return std::nullopt;
    Cursor c{message, 1};
    const uint32_t count = ReadBig32(c);
    if (!c.ok || count > kMaxAudioHeaders)
        return std::nullopt;
    std::vector<Bytes> packets;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = ReadBig32(c);
        const std::span<const uint8_t> packet = ReadBytes(c, length);
        // Covers both reads: if the length could not be read, ReadBytes fails as well.
        if (!c.ok)
            return std::nullopt;
        packets.emplace_back(packet.begin(), packet.end());
    }
    // Bytes behind the last packet make the whole message invalid.
    if (c.Left() != 0)
        return std::nullopt;
    return packets;
}

// Sorts a message into the list for its op. Known ops that do not parse only raise
// appMessagesRefused, and unknown ones go to m_otherMessages.
void TestViewer::OnAppMessage(const Bytes& message) {
    if (message.empty())
        return;
    switch (message[0]) {
        case kImage:
        case kFullImage:
            if (std::optional<VideoFrame> frame = ParseImage(message)) {
                // Time of arrival by the viewer's clock; ParseImage leaves it unset.
                frame->when = m_clock.Monotonic();
                m_videoFrames.push_back(std::move(*frame));
            } else {
                ++m_stats.appMessagesRefused;
            }
            break;
        case kAudioHeaders:
            if (std::optional<std::vector<Bytes>> packets = ParseAudioHeaders(message)) {
                // The newest set replaces the one before, and the count shows how many came.
                m_audioHeaders = std::move(*packets);
                ++m_audioHeadersCount;
            } else {
                ++m_stats.appMessagesRefused;
            }
            break;
        case kSourceSettings:
            if (std::optional<SourceSettings> settings = ParseSourceSettings(message))
                m_sourceSettings.push_back(std::move(*settings));
            else
                ++m_stats.appMessagesRefused;
            break;
        case kDetectionStatus:
        case kRecordingState:
            // The op and one big-endian number, nothing more.
            if (message.size() != 5) {
                ++m_stats.appMessagesRefused;
                break;
            }
            (message[0] == kDetectionStatus ? m_detectionStatuses : m_recordingStates)
                .push_back(Big32(message.data() + 1));
            break;
        default:
            m_otherMessages.push_back(message);
            break;
    }
}

// A datagram may hold several groups, each a marker, a frame count and the frames. A frame has a
// 23-byte header and then wireLength bytes, which for encrypted frames includes the padding.
void TestViewer::OnAudioDatagram(std::span<const uint8_t> payload) {
    Cursor c{payload, 0};
    while (c.Left() > 0) {
        const uint8_t marker = ReadByte(c);
        // Not live audio: some other datagram a test sent or expects.
        if (marker != kEncryptedAudio && marker != kPlainAudio)
            return;
        const uint32_t count = ReadBig32(c);
        // Each frame takes at least its header, so the walk ends with the bytes.
        for (uint32_t i = 0; i < count && c.ok; ++i) {
            AudioFrame frame;
            frame.marker = marker;
            frame.sequence = ReadBigInt(c);
            frame.kind = ReadByte(c);
            frame.sampleRate = ReadBigInt(c);
            frame.channels = ReadByte(c);
            frame.bitsPerChannel = ReadByte(c);
            frame.framesPerPacket = ReadBigInt(c);
            frame.formatFlags = ReadBigInt(c);
            frame.wireLength = ReadBig32(c);
            const std::span<const uint8_t> body = ReadBytes(c, frame.wireLength);
            if (!c.ok)
                break;
            if (marker == kEncryptedAudio) {
                std::optional<Bytes> plain =
                    DecryptWithSequence(body, static_cast<uint32_t>(frame.sequence));
                if (!plain) {
                    // The frame's bytes are already behind the cursor, so the next frame can still
                    // be read.
                    ++m_stats.audioFramesRefused;
                    continue;
                }
                frame.payload = std::move(*plain);
            } else {
                frame.payload.assign(body.begin(), body.end());
            }
            m_audioFrames.push_back(std::move(frame));
        }
        // A group that was cut off counts as one refusal; the frames read before the cut are kept.
        if (!c.ok) {
            ++m_stats.audioFramesRefused;
            return;
        }
    }
}

// Opens one audio frame independently of the others, with a fresh cipher whose IV comes from the
// frame's sequence. Audio datagrams may be lost or swapped, which the chained decryptor for
// messages could not bear.
std::optional<TestViewer::Bytes> TestViewer::DecryptWithSequence(
    std::span<const uint8_t> cipherText, uint32_t sequence) const {
    if (!IsKeyReady())
        return std::nullopt;
    const size_t keyLength = m_keys->keyLength;
    const size_t block = m_keys->block;
    if (cipherText.empty() || cipherText.size() % block != 0 ||
        m_keys->agreed.size() < 2 * keyLength + 2 * block)
        return std::nullopt;
    // Skips the key and IV of the messages. For type 2 the audio key is bytes 48 to 79 and its IV
    // base bytes 80 to 95.
    const CryptoPP::byte* key = m_keys->agreed.data() + keyLength + block;
    Bytes iv(m_keys->agreed.data() + 2 * keyLength + block,
             m_keys->agreed.data() + 2 * keyLength + 2 * block);
    // The sequence replaces the first 4 bytes of the base, big-endian: 258 gives 00 00 01 02. The
    // rest of the base stays.
    iv[0] = static_cast<uint8_t>(sequence >> 24);
    iv[1] = static_cast<uint8_t>(sequence >> 16);
    iv[2] = static_cast<uint8_t>(sequence >> 8);
    iv[3] = static_cast<uint8_t>(sequence);
    Bytes plain(cipherText.begin(), cipherText.end());
    try {
        if (m_keys->type == 0) {
            CryptoPP::CBC_Mode<CryptoPP::DES>::Decryption decryptor(key, keyLength, iv.data());
            decryptor.ProcessData(plain.data(), plain.data(), plain.size());
        } else {
            CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryptor(key, keyLength, iv.data());
            decryptor.ProcessData(plain.data(), plain.data(), plain.size());
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The checks above guarantee a whole block, so there is a last byte to read.
    const uint8_t added = plain.back();
    if (added < 1 || added > block ||
        !std::all_of(plain.end() - added, plain.end(), [added](uint8_t b) { return b == added; }))
        return std::nullopt;
    plain.resize(plain.size() - added);
    return plain;
}

bool TestViewer::WriteIvf(const std::filesystem::path& file, std::span<const VideoFrame> frames,
                          uint32_t frameRate) {
    if (frames.empty())
        return false;
    // 32-byte file header, all little-endian: "DKIF", version 0, header
    // length 32, codec "VP80", width 2, height 2, time base denominator 4
    // and numerator 4 (frames per second over 1), frame count 4, 4 unused.
    Bytes out = {'D', 'K', 'I', 'F'};
    PutLittle16(out, 0);
    PutLittle16(out, 32);
    out.insert(out.end(), {'V', 'P', '8', '0'});
    // The first frame sets the size for the file, and 16 bits hold at most 65535.
    PutLittle16(out, frames.front().width);
    PutLittle16(out, frames.front().height);
    PutLittle32(out, frameRate);
    PutLittle32(out, 1);
    PutLittle32(out, static_cast<uint32_t>(frames.size()));
    PutLittle32(out, 0);
    // Each frame: its length 4 and its timestamp 8 (in time-base units).
    uint64_t pts = 0;
    for (const VideoFrame& frame : frames) {
        PutLittle32(out, static_cast<uint32_t>(frame.vp8.size()));
        // Timestamps just count up, so the file plays evenly at frameRate whatever the arrival
        // times were.
        PutLittle64(out, pts++);
        out.insert(out.end(), frame.vp8.begin(), frame.vp8.end());
    }
    return WriteWholeFile(file, out);
}

// Writes Vorbis audio, which needs its three header packets. Frames may come in arrival order:
// sorting and dropping repeats turns sequences 7, 5, 7, 6 into 5, 6, 7, and the stable sort keeps
// the first 7 that came.
bool TestViewer::WriteOgg(const std::filesystem::path& file, const std::vector<Bytes>& headers,
                          std::span<const AudioFrame> frames) {
    if (headers.size() != 3)
        return false;
    std::vector<const AudioFrame*> packets;
    for (const AudioFrame& frame : frames)
        if (frame.kind == 3 && !frame.payload.empty())
            packets.push_back(&frame);
    std::stable_sort(packets.begin(), packets.end(), [](const AudioFrame* a, const AudioFrame* b) {
        return a->sequence < b->sequence;
    });
    packets.erase(std::unique(packets.begin(), packets.end(),
                              [](const AudioFrame* a, const AudioFrame* b) {
                                  return a->sequence == b->sequence;
                              }),
                  packets.end());

    ogg_stream_state stream;
    if (ogg_stream_init(&stream, 0x56595241) != 0)
        return false;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    Bytes out;
    // From here on a failure clears ok instead of returning, so the stream, comment and info are
    // released on every path.
    bool ok = true;
    ogg_page page;
    int64_t packetNumber = 0;
    for (size_t i = 0; i < headers.size() && ok; ++i) {
        // An ogg_packet wants a writable pointer, and ogg_stream_packetin copies the bytes, so a
        // copy living for one pass is enough.
        Bytes copy = headers[i];
        ogg_packet packet{};
        packet.packet = copy.data();
        packet.bytes = static_cast<long>(copy.size());
        packet.b_o_s = i == 0 ? 1 : 0;
        packet.packetno = packetNumber++;
        // Reading the headers also fills info, which vorbis_packet_blocksize needs further down.
        ok = vorbis_synthesis_headerin(&info, &comment, &packet) == 0 &&
             ogg_stream_packetin(&stream, &packet) == 0;
    }
    // The headers end their own pages, as the format wants.
    while (ok && ogg_stream_flush(&stream, &page) != 0) AppendPage(out, page);

    // Packets the setup header does not describe are left out, so the
    // last one kept ends the stream.
    std::vector<std::pair<const AudioFrame*, long>> blocks;
    for (const AudioFrame* frame : packets) {
        ogg_packet probe{};
        probe.packet = const_cast<unsigned char*>(frame->payload.data());
        probe.bytes = static_cast<long>(frame->payload.size());
        const long block = vorbis_packet_blocksize(&info, &probe);
        if (block > 0)
            blocks.emplace_back(frame, block);
    }
    // A packet's samples are the overlap of its block with the one before:
    // a quarter of each; the first packet gives none.
    int64_t granule = 0;
    for (size_t i = 0; i < blocks.size() && ok; ++i) {
        Bytes copy = blocks[i].first->payload;
        // Blocks of 256, 2048 and 2048 samples give positions 0, then 64 + 512 = 576, then 576 +
        // 512 + 512 = 1600.
        if (i > 0)
            granule += blocks[i - 1].second / 4 + blocks[i].second / 4;
        ogg_packet packet{};
        packet.packet = copy.data();
        packet.bytes = static_cast<long>(copy.size());
        packet.packetno = packetNumber++;
        packet.granulepos = granule;
        // Needs the filtered list: marking a packet that is later left out would leave the stream
        // without an end.
        packet.e_o_s = i + 1 == blocks.size() ? 1 : 0;
        ok = ogg_stream_packetin(&stream, &packet) == 0;
        while (ok && ogg_stream_pageout(&stream, &page) != 0) AppendPage(out, page);
    }
    while (ok && ogg_stream_flush(&stream, &page) != 0) AppendPage(out, page);
    ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return ok && WriteWholeFile(file, out);
}

// 33 bytes: the 8-byte tag, kind 1, the account hash and the port as a big-endian 32-bit number.
// Answers carry kind 2.
TestViewer::Bytes TestViewer::LanPing(const Hash& accountHash, uint32_t port) {
    Bytes ping(33);
    std::memcpy(ping.data(), "VYRA_PRO", 8);
    ping[8] = 1;
    std::memcpy(ping.data() + 9, accountHash.data(), accountHash.size());
    for (int i = 0; i < 4; ++i) ping[29 + i] = static_cast<uint8_t>(port >> (24 - 8 * i));
    return ping;
}

// The sender's address is not in the datagram's bytes, so from is left for LanDiscover to fill.
std::optional<TestViewer::LanPong> TestViewer::ParseLanPong(std::span<const uint8_t> datagram) {
    // The size test comes first because the camera count sits at byte 29.
    if (datagram.size() < 30 || std::memcmp(datagram.data(), "VYRA_PRO", 8) != 0 ||
        datagram[8] != 2)
        return std::nullopt;
    const size_t count = datagram[29];
    // Exactly 8 bytes per camera: two cameras make 46 bytes, and none makes a valid answer of 30.
    if (datagram.size() != 30 + 8 * count)
        return std::nullopt;
    LanPong pong;
    std::memcpy(pong.accountHash.data(), datagram.data() + 9, 20);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = datagram.data() + 30 + 8 * i;
        pong.cameras.push_back({Big32(entry), Big32(entry + 4)});
    }
    return pong;
}

// Asks on a socket of its own, so the answer does not mix with the datagrams Poll reads. The port
// inside the ping is still the viewer's m_port.
std::optional<TestViewer::LanPong> TestViewer::LanDiscover(const NetAddress& to, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return std::nullopt;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    // The port stays 0, so the system picks a free one.
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(m_localIp);
    std::optional<LanPong> result;
    const Bytes ping = LanPing(m_accountHash, m_port);
    const sockaddr_in target = to.GetIPv4SockAddr();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target) == static_cast<ssize_t>(ping.size())) {
        pollfd waiting{fd, POLLIN, 0};
        // Datagrams that are not a valid answer are skipped, and timeoutMs starts again after
        // each, so the whole call can take longer than that.
        while (!result && ::poll(&waiting, 1, timeoutMs) > 0) {
            uint8_t buffer[1536];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t length = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (length <= 0)
                break;
            result = ParseLanPong(std::span<const uint8_t>(buffer, static_cast<size_t>(length)));
            if (result)
                result->from = NetAddress(from);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace vyra::test
