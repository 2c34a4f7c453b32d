// A viewer on 127.0.0.1 for tests of the source's reliable UDP transport: it
// plays the connecting side (OP_SYN until OP_SYN_ACK, then OP_ACK), sends and
// receives reliable messages (announcement, gap reports, chunks, OP_DONE),
// sends and receives raw datagrams, keeps the connection alive and closes
// with OP_FIN. It is written from the byte layouts alone and shares no code
// with the system's transport, so a misreading on either side shows. Every
// datagram it receives is recorded so tests can check the source's bytes.
// Raw helpers send any opcode or bytes, also from a second port.
//
// Datagram, integers big-endian:
//   0  20  the source's account hash
//  20   8  the sender's address record (IPv4, 2 zero bytes, port)
//  28   1  opcode
//  29 ...  payload (offsets below count from the opcode byte)
//   OP_SYN              1..20 alternate account hash
//   OP_SEND_MSG_REQUEST 1..4 length, 5..24 message hash, 25..28 sequence
//   OP_GAP_REPORT       1..20 hash, 21..24 range count n, then n ranges of
//                       first and last chunk index (inclusive)
//   OP_CHUNK_DATA       1..20 hash, 21..24 index, then up to 1024 bytes
//   OP_DONE             1..20 hash
//   OP_RAW_DATA         1.. the payload
// The message hash is SHA-1 over the sequence (4 bytes, little-endian) and
// the message.
//
// On top of the message layer it speaks the viewer session's layer: the key
// exchange, the encrypted login and the envelope. Session messages (first
// byte the opcode, integers big-endian):
//   OP_KEY_EXCHANGE       112, cipher type 1, value length L 4, public value L
//   OP_LOGIN_REQUIRED     113 alone
//   OP_AUTHENTICATE       114, length L 4, cipher text of the 20-byte token
//   OP_ENCRYPTED_MESSAGE  115, length L 4, cipher text of the inner message
// The key is Diffie-Hellman over the 1024-bit MODP prime of RFC 2409 with
// generator 3 (private exponents below q = (p - 1) / 2); public and agreed
// values are 128 bytes big-endian. With K the key and B the block length of
// the cipher type (0 DES-CBC 8/8, 1 AES-128-CBC 16/16, 2 AES-256-CBC 32/16),
// the envelope key is agreed bytes 0..K-1 and its IV bytes K..K+B-1. Cipher
// texts are PKCS#7-padded CBC; each direction keeps one chain that runs on
// from message to message. The login token is SHA-1 of login, password,
// password and login. This layer uses Crypto++ primitives directly, not the
// system's cipher.
//
// On top of the session layer it speaks the viewer's requests and decodes
// the source's live media and control messages (integers big-endian unless
// marked little-endian):
//   OP_REQUEST_IMAGE       0 alone; OP_REQUEST_FULL_IMAGE 1, optional byte
//                          live audio (1 on, else off)
//   OP_IMAGE / _FULL_IMAGE 16 / 17, width 4 LE, height 4 LE, length n 4 LE,
//                          n bytes of one VP8 frame
//   OP_AUDIO_HEADERS       33, count c 4, c times length L 4 and L bytes
//   OP_SOURCE_SETTINGS     64; see SourceSettings for both directions
//   OP_REQUEST_DETECTION_STATUS 65, want 1; OP_DETECTION_STATUS 66, bits 4
//   OP_RECORDING_STATE     67, flag 4; OP_TOGGLE_RECORDING 68 alone
//   OP_PTZ                 96, direction 1 (signed)
// Live audio comes as OP_RAW_DATA datagrams of runs: marker 't' (encrypted)
// or ' ' (plain) 1, frame count 4, then the frames, each a 23-byte header
// (sequence 4, kind 1, sample rate 4, channels 1, bits per channel 1,
// frames per packet 4, format flags 4, payload length L 4) and L bytes of
// payload. An encrypted payload is CBC with a fresh chain per frame: the
// key is agreed bytes K+B..2K+B-1 and the IV agreed bytes 2K+B..2K+2B-1
// with its first four bytes replaced by the sequence, then PKCS#7 padding.
// Collected frames are written as IVF and the Vorbis packets as Ogg (libogg;
// libvorbis only reads block sizes for the granule positions).
//
// Time runs on the injected clock: Tick runs the timers, Poll reads and
// reacts. Used by one test thread; not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/NetAddress.h"
#include "platform/Clock.h"

namespace vyra::test {

class TestViewer {
public:
    using Bytes = std::vector<uint8_t>;
    using Hash = std::array<uint8_t, 20>;
    // First and last chunk index, both inclusive.
    using Range = std::pair<uint32_t, uint32_t>;

    enum Op : uint8_t {
        kPierce = 16,
        kSyn = 17,
        kSynAck = 18,
        kAck = 19,
        kFin = 20,
        kKeepAlive = 32,
        kSendMsgRequest = 48,
        kGapReport = 49,
        kChunkData = 50,
        kDone = 51,
        kRawData = 127,
    };
    // Opcodes of the session layer.
    enum SessionOp : uint8_t {
        kKeyExchange = 112,
        kLoginRequired = 113,
        kAuthenticate = 114,
        kEncryptedMessage = 115,
    };
    // Opcodes of the viewer's requests and the source's replies.
    enum AppOp : uint8_t {
        kRequestImage = 0,
        kRequestFullImage = 1,
        kImage = 16,
        kFullImage = 17,
        kAudioHeaders = 33,
        kSourceSettings = 64,
        kRequestDetectionStatus = 65,
        kDetectionStatus = 66,
        kRecordingState = 67,
        kToggleRecording = 68,
        kPtz = 96,
    };
    // Markers of live-audio runs.
    static constexpr uint8_t kEncryptedAudio = 't';
    static constexpr uint8_t kPlainAudio = ' ';
    // More header packets than this make OP_AUDIO_HEADERS malformed.
    static constexpr uint32_t kMaxAudioHeaders = 8;

    static constexpr size_t kHeaderSize = 29;
    static constexpr uint32_t kDefaultLocalIp = 0x7f000001;  // 127.0.0.1
    static constexpr uint32_t kChunkSize = 1024;
    static constexpr uint32_t kMaxMessageLength = 1u << 20;
    static constexpr int kTries = 30;
    static constexpr int64_t kRetryMs = 1000;
    static constexpr int64_t kKeepAliveMs = 5000;
    static constexpr uint32_t kWindowMin = 8;
    static constexpr uint32_t kWindowMax = 60;
    static constexpr size_t kMaxRanges = 128;
    // Bytes of p, of a public value and of the agreed value.
    static constexpr size_t kPublicValueLength = 128;

    enum class State {
        kIdle,       // not connecting yet
        kSynSent,    // OP_SYN every second, waiting for OP_SYN_ACK
        kConnected,  // messages and datagrams flow
        kFailed,     // the handshake's tries ran out
        kClosed,     // OP_FIN sent or received, or a message request timed out
    };

    // One datagram as it arrived.
    struct Datagram {
        uint8_t op = 0;  // byte 28; 0 for a datagram shorter than the header
        Bytes bytes;     // the whole datagram
        Clock::MonoTime when{};
        uint16_t fromPort = 0;
        uint16_t localPort = 0;  // which of the viewer's two sockets got it

        // From byte 29 on (empty for a short datagram).
        std::span<const uint8_t> Payload() const;
    };

    // Counts of what the message layer did, for diagnosis and checks.
    struct Stats {
        uint64_t requestsSent = 0;
        uint64_t chunksSent = 0;
        uint64_t chunksResent = 0;
        uint64_t gapReportsSent = 0;
        uint64_t chunksTaken = 0;
        uint64_t chunksRefused = 0;       // wrong hash, index or size
        uint64_t requestsIgnored = 0;     // duplicates and bad lengths
        uint64_t keyRepliesRefused = 0;   // malformed, other type, value not in the group
        uint64_t envelopesRefused = 0;    // malformed, or bad padding
        uint64_t appMessagesRefused = 0;  // media or control messages that did not decode
        uint64_t audioFramesRefused = 0;  // cut short, or a payload that did not decrypt
    };

    // One OP_IMAGE or OP_FULL_IMAGE.
    struct VideoFrame {
        bool full = false;
        uint32_t width = 0;
        uint32_t height = 0;
        Bytes vp8;
        Clock::MonoTime when{};

        // Bit 0 of the VP8 frame tag is clear on a key frame.
        bool IsKeyFrame() const { return !vp8.empty() && (vp8[0] & 1) == 0; }
    };

    // One frame of a live-audio datagram, its payload decrypted.
    struct AudioFrame {
        uint8_t marker = 0;  // of the run it came in
        int32_t sequence = 0;
        uint8_t kind = 0;
        int32_t sampleRate = 0;
        uint8_t channels = 0;
        uint8_t bitsPerChannel = 0;
        int32_t framesPerPacket = 0;
        int32_t formatFlags = 0;
        uint32_t wireLength = 0;  // L as sent (the cipher text's when encrypted)
        Bytes payload;
    };

    struct ZoneGrid {
        uint8_t gridSize = 0;
        std::vector<uint8_t> disabledZones;
        bool operator==(const ZoneGrid&) const = default;
    };
    struct ScheduleEntry {
        int32_t day = 0;
        int32_t hour = 0;
        int32_t minute = 0;
        bool notifyOnMotion = false;
        bool recordOnMotion = false;
        bool notifyOnSound = false;
        bool recordOnSound = false;
        bool operator==(const ScheduleEntry&) const = default;
    };
    // OP_SOURCE_SETTINGS. From the source (op, then):
    //    1 DetectMotion, 2 NotifyOnMotion, 3 RecordOnMotion (1 byte each)
    //    4 smallest, 8 largest, 12 MotionDetectionSensitivity
    //   16 DetectSound, 17 NotifyOnSound, 18 RecordOnSound
    //   19 smallest, 23 largest, 27 SoundDetectionSensitivity
    //   31, 35, 39, 43 motion notification, motion recording, sound
    //   notification, sound recording thresholds
    //   47 MotionDetectionZoneGridSize, 51 LastVideoIsWidescreen (1)
    //   52 G (1), G grids: GridSize 1, n 1, n zone numbers 1 each
    //   then S 4, S items: Day 4, Hour 4, Minute 4, then NotifyOnMotion,
    //   RecordOnMotion, NotifyOnSound, RecordOnSound 1 each
    //   then Description, NUL-terminated; nothing after it.
    // From the viewer: the same without the two ranges, LastVideoIsWidescreen
    // and Description (sensitivity at 4, sound switches at 8, sound
    // sensitivity at 11, thresholds at 15, grid size at 31, G at 35).
    struct SourceSettings {
        bool detectMotion = false;
        bool notifyOnMotion = false;
        bool recordOnMotion = false;
        int32_t motionSensitivityMin = 0;
        int32_t motionSensitivityMax = 0;
        int32_t motionSensitivity = 0;
        bool detectSound = false;
        bool notifyOnSound = false;
        bool recordOnSound = false;
        int32_t soundSensitivityMin = 0;
        int32_t soundSensitivityMax = 0;
        int32_t soundSensitivity = 0;
        int32_t motionNotificationThreshold = 0;
        int32_t motionRecordingThreshold = 0;
        int32_t soundNotificationThreshold = 0;
        int32_t soundRecordingThreshold = 0;
        int32_t motionDetectionZoneGridSize = 0;
        bool lastVideoIsWidescreen = false;
        std::vector<ZoneGrid> zoneGrids;
        std::vector<ScheduleEntry> schedule;
        std::string description;
        bool operator==(const SourceSettings&) const = default;
    };

    // One session message as the viewer took it: an envelope's inner message
    // with enveloped set, anything else as it came.
    struct SessionMessage {
        Bytes bytes;
        bool enveloped = false;
    };

    // accountHash and alternateHash are 20 bytes each; source is the source's
    // address (or a forwarder's). privateAddress is the record written at
    // offset 20 of every datagram; by default the viewer's own address.
    // localIp is the loopback address both sockets bind: viewers on distinct
    // 127.0.0.x addresses are distinct hosts to the source, while two on one
    // address differ only by port, which the source takes for one viewer
    // that came back.
    TestViewer(std::span<const uint8_t> accountHash, std::span<const uint8_t> alternateHash,
               const NetAddress& source, Clock& clock,
               std::optional<NetAddress> privateAddress = std::nullopt,
               uint32_t localIp = kDefaultLocalIp);
    ~TestViewer();
    TestViewer(const TestViewer&) = delete;
    TestViewer& operator=(const TestViewer&) = delete;

    bool IsValid() const { return m_fd != -1 && m_secondFd != -1; }
    uint16_t Port() const { return m_port; }
    // A second socket, for datagrams from another source port.
    uint16_t SecondPort() const { return m_secondPort; }
    // The bound address and Port().
    NetAddress Address() const;
    NetAddress PrivateAddress() const { return m_privateAddress; }
    void SetPrivateAddress(const NetAddress& address) { m_privateAddress = address; }
    // Where everything goes from now on (a forwarder, or a changed source).
    void SetSourceAddress(const NetAddress& source) { m_source = source; }

    // --- Handshake ---

    // As a party of NPAT type 255: SYN_SENT at once, nothing sent yet; OP_SYN
    // every second until OP_SYN_ACK or tries run out.
    void Connect(int tries = kTries);
    // What OP_SYN carries after its opcode (default: the alternate hash).
    void SetSynPayload(Bytes payload) { m_synPayload = std::move(payload); }
    State GetState() const { return m_state; }
    bool IsConnected() const { return m_state == State::kConnected; }
    // OP_FIN when connected; closed either way.
    void Close();
    // Whether the source sent OP_FIN.
    bool GotFin() const { return m_gotFin; }
    // When this viewer last sent anything.
    std::optional<Clock::MonoTime> GetLastSend() const { return m_lastSend; }

    // --- Reliable messages ---

    // Queues a message; they go one at a time, in order.
    void SendMessage(Bytes message);
    // The sequence of the last message started (the next is one more).
    void SetSendSequence(int32_t sequence) { m_sendSequence = sequence; }
    int32_t GetSendSequence() const { return m_sendSequence; }
    int32_t GetLastReceiveSequence() const { return m_lastReceiveSequence; }
    // A message is in flight or queued.
    bool IsSending() const { return m_current.has_value() || !m_outgoing.empty(); }
    uint32_t GetWindow() const { return m_window; }
    // The message request's tries ran out (the viewer then closed).
    bool RequestTimedOut() const { return m_requestTimedOut; }
    // Off: requests, chunks and OP_DONE from the source are only recorded,
    // for tests that script the receiving side by hand.
    void SetAutoReceive(bool on) { m_autoReceive = on; }
    // Off: no OP_KEEP_ALIVE from this side.
    void SetKeepAlive(bool on) { m_keepAlive = on; }
    // Whole messages from the source, in arrival order; once a key is
    // agreed, envelopes appear as their inner messages.
    std::deque<Bytes>& Messages() { return m_messages; }
    const Stats& GetStats() const { return m_stats; }

    // --- Session layer ---

    // Sends OP_KEY_EXCHANGE with type as a raw byte (3 or -1 test the
    // source's refusal) and our public value, or publicValue instead. The
    // source's reply, of the same type with a value of the group, agrees the
    // key; until then an earlier key stays in use.
    void StartKeyExchange(int8_t type, std::optional<Bytes> publicValue = std::nullopt);
    bool IsKeyReady() const;
    // The type of the agreed key; -1 before any.
    int GetKeyType() const;
    // Ours, 128 bytes; empty when Crypto++ failed.
    Bytes PublicValue();
    // OP_ENCRYPTED_MESSAGE around message; false (nothing sent) without a key.
    bool SendEncrypted(std::span<const uint8_t> message);
    // OP_AUTHENTICATE with token encrypted on the envelope chain; false
    // (nothing sent) without a key.
    bool Login(std::span<const uint8_t> token);
    static Hash LoginToken(const std::string& login, const std::string& password);
    // p, 128 bytes big-endian, for tests that craft odd public values.
    static Bytes GroupPrime();

    // A session message as it is, through the sink when one is set, else as
    // a reliable message.
    void SendSessionMessage(Bytes message);
    // Where session messages go instead of the reliable UDP layer (a relay);
    // an empty function restores UDP.
    void SetMessageSink(std::function<void(Bytes)> sink) { m_sink = std::move(sink); }
    // A session message that came another way (a relay), taken like one of
    // the UDP layer.
    void ReceiveSessionMessage(Bytes message);
    // Every session message taken, in arrival order.
    std::deque<SessionMessage>& SessionMessages() { return m_sessionMessages; }
    // OP_LOGIN_REQUIRED messages that came in the clear.
    size_t LoginRequiredCount() const { return m_loginRequired; }

    // --- Live media and control messages ---

    // A request inside the envelope once a key is agreed, else in the clear.
    void SendRequest(Bytes message);
    // OP_REQUEST_IMAGE, or OP_REQUEST_FULL_IMAGE with the live-audio byte
    // when liveAudio is given (a 1-byte request otherwise).
    void RequestImage(bool full, std::optional<bool> liveAudio = std::nullopt);
    void SendSourceSettings(const SourceSettings& settings);
    void RequestDetectionStatus(bool on);
    void ToggleRecording();
    void SendPtz(int8_t direction);

    // What the source sent, decoded, in arrival order; callers may clear.
    std::vector<VideoFrame>& VideoFrames() { return m_videoFrames; }
    // The packets of the last OP_AUDIO_HEADERS; empty before one came.
    const std::vector<Bytes>& AudioHeaders() const { return m_audioHeaders; }
    size_t AudioHeadersCount() const { return m_audioHeadersCount; }
    std::vector<AudioFrame>& AudioFrames() { return m_audioFrames; }
    std::vector<SourceSettings>& SourceSettingsReceived() { return m_sourceSettings; }
    std::vector<uint32_t>& DetectionStatuses() { return m_detectionStatuses; }
    std::vector<uint32_t>& RecordingStates() { return m_recordingStates; }
    // Messages of opcodes this viewer does not decode itself (the event
    // replies, read with ViewerEventMessages).
    std::vector<Bytes>& OtherMessages() { return m_otherMessages; }

    // Source-to-viewer layouts; nullopt when the message does not decode.
    static std::optional<SourceSettings> ParseSourceSettings(std::span<const uint8_t> message);
    static std::optional<VideoFrame> ParseImage(std::span<const uint8_t> message);
    static std::optional<std::vector<Bytes>> ParseAudioHeaders(std::span<const uint8_t> message);
    // The viewer-to-source layout.
    static Bytes SourceSettingsMessage(const SourceSettings& settings);

    // The frames as an IVF file of VP8 at frameRate per second, sized by the
    // first frame; false when there are none or the file could not be written.
    static bool WriteIvf(const std::filesystem::path& file, std::span<const VideoFrame> frames,
                         uint32_t frameRate = 15);
    // The three header packets, then the kind-3 frames in sequence order
    // (repeats once), as an Ogg Vorbis stream; false when the headers are
    // not three Vorbis headers or the file could not be written.
    static bool WriteOgg(const std::filesystem::path& file, const std::vector<Bytes>& headers,
                         std::span<const AudioFrame> frames);

    // --- Datagrams ---

    void SendDatagram(std::span<const uint8_t> payload);
    // Payloads of OP_RAW_DATA from the source, in arrival order.
    std::deque<Bytes>& Datagrams() { return m_datagrams; }

    // --- Raw helpers ---

    // The header (account hash, address record, op) followed by payload.
    void SendRaw(uint8_t op, std::span<const uint8_t> payload = {}, bool fromSecondPort = false);
    // Exactly these bytes, no header added.
    void SendBytes(std::span<const uint8_t> bytes, bool fromSecondPort = false);
    // From now on every datagram leaves from the second socket.
    void UseSecondPort(bool on) { m_useSecond = on; }
    Bytes Header(uint8_t op) const;

    // --- LAN discovery ---
    //
    // OP_LAN_PING, 33 bytes: "VYRA_PRO", op 1, account hash 20, the port at
    // which the viewer wants the source's datagrams 4. OP_LAN_PONG, 30 + 8 n
    // bytes: "VYRA_PRO", op 2, account hash 20, n 1, then n times a camera's
    // UDP port 4 and its sort order 4.

    struct LanCamera {
        uint32_t port = 0;
        uint32_t sortOrder = 0;
    };
    struct LanPong {
        Hash accountHash{};
        std::vector<LanCamera> cameras;
        NetAddress from;
    };

    static Bytes LanPing(const Hash& accountHash, uint32_t port);
    // nullopt when the bytes are not a whole OP_LAN_PONG.
    static std::optional<LanPong> ParseLanPong(std::span<const uint8_t> datagram);
    // Sends a ping for this viewer's account announcing Port() from a socket
    // of its own (broadcast allowed) to to, and waits up to timeoutMs for the
    // first pong; the viewer's own sockets are left alone.
    std::optional<LanPong> LanDiscover(const NetAddress& to, int timeoutMs);

    // --- Time ---

    // The timers: OP_SYN retries, message-request retries, repeated gap
    // reports and keep-alives.
    void Tick();
    // Waits up to timeoutMs (0: not at all) for datagrams, reads all that
    // are there and reacts to each; returns how many were read.
    int Poll(int timeoutMs);

    // --- What arrived ---

    const std::vector<Datagram>& Received() const { return m_received; }
    // Off: datagrams are taken but not kept in Received(), for long runs.
    void SetRecordDatagrams(bool on) { m_recordDatagrams = on; }
    std::vector<const Datagram*> ReceivedWith(uint8_t op) const;
    size_t CountReceived(uint8_t op) const;
    void ClearReceived() { m_received.clear(); }

    // --- Layout helpers ---

    static Hash MessageHash(std::span<const uint8_t> message, int32_t sequence);
    static void PutBig32(Bytes& out, uint32_t value);
    static uint32_t Big32(const uint8_t* in);
    // The 8-byte address record of address.
    static std::array<uint8_t, 8> AddressRecord(const NetAddress& address);
    // Payloads after the opcode, for SendRaw.
    static Bytes MessageRequestPayload(uint32_t length, const Hash& hash, int32_t sequence);
    // count defaults to ranges.size(); a different count tests the reader.
    static Bytes GapReportPayload(const Hash& hash, const std::vector<Range>& ranges,
                                  std::optional<uint32_t> count = std::nullopt);
    static Bytes ChunkPayload(const Hash& hash, uint32_t index, std::span<const uint8_t> bytes);
    static Bytes DonePayload(const Hash& hash);
    // The ranges of a gap report datagram (as received), only those inside it.
    static std::vector<Range> ReadRanges(const Datagram& gapReport);
    // The same from the bytes after the opcode.
    static std::vector<Range> ReadRanges(std::span<const uint8_t> body);

private:
    // The Diffie-Hellman numbers and the two CBC chains (Crypto++ stays out
    // of this header).
    struct SessionKeys;

    struct Outgoing {
        Bytes message;
        Hash hash{};
        int32_t sequence = 0;
        std::vector<uint8_t> sent;  // one flag per chunk
        bool waitingForGapReport = true;
    };

    int SocketFor(bool second) const;
    void SendOp(uint8_t op, std::span<const uint8_t> payload = {});
    // How many datagrams were read.
    int ReadAll(int fd);
    void OnDatagram(const Datagram& datagram);

    void StartNextMessage();
    void SendMessageRequest();
    void SendChunk(uint32_t index);
    void OnGapReport(std::span<const uint8_t> body);

    void OnMessageRequest(std::span<const uint8_t> body);
    void OnChunk(std::span<const uint8_t> body);
    void OnDone(std::span<const uint8_t> body);
    void SendGapReport();
    std::vector<Range> ReceivedRanges(size_t maxRanges) const;

    bool Due(const std::optional<Clock::MonoTime>& mark, int64_t ms) const;

    // Session layer.
    SessionKeys* Keys();
    void OnKeyExchangeReply(const Bytes& message);
    std::optional<Bytes> OpenEnvelope(const Bytes& message);
    // op, the 4-byte length and the cipher text of plain; nullopt without a key.
    std::optional<Bytes> Sealed(uint8_t op, std::span<const uint8_t> plain);
    // The per-frame cipher of live audio; nullopt without a key or on bad
    // padding.
    std::optional<Bytes> DecryptWithSequence(std::span<const uint8_t> cipherText,
                                             uint32_t sequence) const;
    void OnAppMessage(const Bytes& message);
    void OnAudioDatagram(std::span<const uint8_t> payload);

    Hash m_accountHash{};
    Hash m_alternateHash{};
    NetAddress m_source;
    Clock& m_clock;
    NetAddress m_privateAddress;
    uint32_t m_localIp = kDefaultLocalIp;
    int m_fd = -1;
    int m_secondFd = -1;
    uint16_t m_port = 0;
    uint16_t m_secondPort = 0;
    bool m_useSecond = false;

    State m_state = State::kIdle;
    int m_tries = 0;
    std::optional<Clock::MonoTime> m_retryMark;
    std::optional<Clock::MonoTime> m_lastSend;
    Bytes m_synPayload;
    bool m_gotFin = false;
    bool m_keepAlive = true;

    // Sending side.
    std::optional<Outgoing> m_current;
    std::deque<Bytes> m_outgoing;
    int32_t m_sendSequence = 0;
    std::optional<Hash> m_sendHash;  // of the last message started
    uint32_t m_window = kWindowMax;
    uint32_t m_resent = 0;
    int m_requestTries = 0;
    std::optional<Clock::MonoTime> m_requestMark;
    bool m_requestTimedOut = false;

    // Receiving side.
    bool m_autoReceive = true;
    bool m_receiving = false;  // a request was taken and OP_DONE has not come
    Bytes m_recvBuf;
    std::optional<Hash> m_recvHash;
    std::vector<uint8_t> m_recvFlags;
    int32_t m_lastReceiveSequence = 0;
    std::optional<Clock::MonoTime> m_lastGapReport;
    std::optional<Clock::MonoTime> m_lastChunk;

    std::vector<Datagram> m_received;
    std::deque<Bytes> m_messages;
    std::deque<Bytes> m_datagrams;
    Stats m_stats;

    // Session layer.
    std::unique_ptr<SessionKeys> m_keys;
    std::function<void(Bytes)> m_sink;
    std::deque<SessionMessage> m_sessionMessages;
    size_t m_loginRequired = 0;

    // Live media and control messages.
    bool m_recordDatagrams = true;
    std::vector<VideoFrame> m_videoFrames;
    std::vector<Bytes> m_audioHeaders;
    size_t m_audioHeadersCount = 0;
    std::vector<AudioFrame> m_audioFrames;
    std::vector<SourceSettings> m_sourceSettings;
    std::vector<uint32_t> m_detectionStatuses;
    std::vector<uint32_t> m_recordingStates;
    std::vector<Bytes> m_otherMessages;
};

}  // namespace vyra::test
